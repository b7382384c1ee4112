/* The plugin as GStreamer's registry loads it: descriptor, element
 * metadata, pad templates and properties. */
#include <dlfcn.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "tarnwick_test.h"

namespace {

// Compares what GStreamer knows about the tarnwick plugin with fixed expectations. The tests look
// at the plugin from several sides: its registry entry, the descriptor in the shared library, the
// element factory, the pad templates and the GObject class. The values are meant to match exactly,
// apart from those that vary with the build, such as the origin. The last test calls the property
// handlers directly and catches their warnings through a log handler that shares last_warning with
// it.
TEST (Registration, PluginIsTheBuiltOne)
{
  GstPlugin *plugin = gst_registry_find_plugin (gst_registry_get (), "tarnwick");
  ASSERT_NE (plugin, nullptr);
  gchar *path = g_canonicalize_filename (gst_plugin_get_filename (plugin), NULL);
  gchar *dir = g_canonicalize_filename (TARNWICK_PLUGIN_DIR, NULL);
  EXPECT_EQ (std::string (path), std::string (dir) + "/libgsttarnwick.so");
  g_free (path);
  g_free (dir);
  EXPECT_STREQ (gst_plugin_get_description (plugin), "Integer based audio resampler.");
  EXPECT_STREQ (gst_plugin_get_version (plugin), "1.0.0.1");
  EXPECT_STREQ (gst_plugin_get_license (plugin), "Proprietary");
  EXPECT_STREQ (gst_plugin_get_source (plugin), "gst-plugins-tarnwick");
  EXPECT_STREQ (gst_plugin_get_package (plugin), "Integer based audio resampler");
  EXPECT_STRNE (gst_plugin_get_origin (plugin), "");
  gst_object_unref (plugin);
}

/* The descriptor as the loader reads it from the file, field by field:
 * minor_version is the oldest GStreamer 1.x the plugin asks for, and the
 * registry copies neither it nor the reserved words. */
TEST (Registration, DescriptorFields)
{
  const std::string file = std::string (TARNWICK_PLUGIN_DIR) + "/libgsttarnwick.so";
  // RTLD_NOW resolves every symbol at once, so an unresolved one fails at this line instead of at
  // a later call. RTLD_LOCAL keeps the module's symbols from serving other libraries.
  void *module = dlopen (file.c_str (), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE (module, nullptr) << dlerror ();
  const auto *desc = static_cast<const GstPluginDesc *> (dlsym (module, "gst_plugin_desc"));
  ASSERT_NE (desc, nullptr) << "no gst_plugin_desc in " << file;
  EXPECT_EQ (desc->major_version, 1);
  EXPECT_EQ (desc->minor_version, 2);
  EXPECT_STREQ (desc->name, "tarnwick");
  EXPECT_STREQ (desc->description, "Integer based audio resampler.");
  EXPECT_NE (desc->plugin_init, nullptr);
  EXPECT_STREQ (desc->version, "1.0.0.1");
  EXPECT_STREQ (desc->license, "Proprietary");
  EXPECT_STREQ (desc->source, "gst-plugins-tarnwick");
  EXPECT_STREQ (desc->package, "Integer based audio resampler");
  GstPlugin *plugin = gst_registry_find_plugin (gst_registry_get (), "tarnwick");
  ASSERT_NE (plugin, nullptr);
  // The origin has no fixed text here, so the file's value is held against the one the registry
  // reports.
  EXPECT_STREQ (desc->origin, gst_plugin_get_origin (plugin));
  gst_object_unref (plugin);
  EXPECT_EQ (desc->release_datetime, nullptr);
  for (gpointer word : desc->_gst_reserved)
    EXPECT_EQ (word, nullptr);
  // The descriptor lies inside the module, so the module can be closed only after the last field
  // has been read.
  dlclose (module);
}

/* Whatever else the machine has installed, the registry holds the built
 * plugin and only the system plugins the tests name (GStreamer's own static
 * elements aside), so that a plugin leaking at its registration cannot
 * decide the sanitizer and memcheck runs. */
TEST (Registration, RegistryHoldsOnlyThePluginsTheTestsUse)
{
  // The commas at both ends let the search below match whole names. A plugin called "static" does
  // not pass because of "staticelements", since ",static," does not occur in it.
  const std::string named = std::string (",tarnwick,staticelements,") + TARNWICK_TEST_PLUGINS + ",";
  GList *plugins = gst_registry_get_plugin_list (gst_registry_get ());
  for (GList *l = plugins; l != NULL; l = l->next) {
    GstPlugin *plugin = GST_PLUGIN (l->data);
    const std::string name = gst_plugin_get_name (plugin);
    // NULL for a plugin without a file, which the failure message replaces with a text.
    const gchar *file = gst_plugin_get_filename (plugin);
    EXPECT_NE (named.find ("," + name + ","), std::string::npos)
        << name << " from " << (file ? file : "(static)");
  }
  // Frees the list together with the plugin references it holds, so names and file names must be
  // used before this.
  gst_plugin_list_free (plugins);
}

TEST (Registration, FactoryMetadataAndRank)
{
  GstElementFactory *factory = gst_element_factory_find ("tarnwick");
  ASSERT_NE (factory, nullptr);
  // Every key asked for must be set in the factory, because a std::string cannot be built from
  // NULL.
  auto meta = [factory] (const char *key) {
    return std::string (gst_element_factory_get_metadata (factory, key));
  };
  EXPECT_EQ (meta (GST_ELEMENT_METADATA_LONGNAME), "Tarnwick");
  EXPECT_EQ (meta (GST_ELEMENT_METADATA_KLASS), "Filter/Converter/Audio");
  EXPECT_EQ (meta (GST_ELEMENT_METADATA_DESCRIPTION),
      "Integer based audio resample with a bi-quadratic low-pass filter");
  EXPECT_FALSE (meta (GST_ELEMENT_METADATA_AUTHOR).empty ());
  // With rank NONE, autopluggers such as decodebin pass the element over, so it has to be placed
  // by name.
  EXPECT_EQ (gst_plugin_feature_get_rank (GST_PLUGIN_FEATURE (factory)),
      static_cast<guint> (GST_RANK_NONE));
  EXPECT_EQ (gst_element_factory_get_num_pad_templates (factory), 2u);
  gst_object_unref (factory);
}

TEST (Registration, PadTemplates)
{
  GstElement *element = gst_element_factory_make ("tarnwick", NULL);
  ASSERT_NE (element, nullptr);
  GstCaps *expected = gst_caps_from_string ("audio/x-raw, format=(string)S16LE, "
      "rate=(int)[ 8000, 32000 ], channels=(int)1");
  struct {
    const char *name;
    GstPadDirection direction;
  } pads[] = { { "src", GST_PAD_SRC }, { "sink", GST_PAD_SINK } };
  for (const auto &pad : pads) {
    // The template belongs to the element's class and is not released here, unlike the caps taken
    // from it, which come with a reference of their own.
    GstPadTemplate *templ =
        gst_element_class_get_pad_template (GST_ELEMENT_GET_CLASS (element), pad.name);
    ASSERT_NE (templ, nullptr) << pad.name;
    EXPECT_EQ (GST_PAD_TEMPLATE_DIRECTION (templ), pad.direction);
    EXPECT_EQ (GST_PAD_TEMPLATE_PRESENCE (templ), GST_PAD_ALWAYS);
    GstCaps *caps = gst_pad_template_get_caps (templ);
    EXPECT_TRUE (gst_caps_is_strictly_equal (caps, expected)) << pad.name;
    /* Field order as built: format, rate, channels. */
    const GstStructure *s = gst_caps_get_structure (caps, 0);
    // Comparing structures matches fields by name, so a changed field order would pass the
    // equality check above.
    EXPECT_STREQ (gst_structure_nth_field_name (s, 0), "format");
    EXPECT_STREQ (gst_structure_nth_field_name (s, 1), "rate");
    EXPECT_STREQ (gst_structure_nth_field_name (s, 2), "channels");
    gst_caps_unref (caps);
  }
  gst_caps_unref (expected);
  gst_object_unref (element);
}

// The list includes inherited properties. Only the array is freed, as the specs stay with the
// class. A set makes the comparison independent of the listing order.
std::set<std::string> property_names (gpointer klass)
{
  guint n = 0;
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_CLASS (klass), &n);
  std::set<std::string> names;
  for (guint i = 0; i < n; i++)
    names.insert (specs[i]->name);
  g_free (specs);
  return names;
}

TEST (Registration, NoPropertiesOfItsOwn)
{
  GstElement *element = gst_element_factory_make ("tarnwick", NULL);
  ASSERT_NE (element, nullptr);
  // Holds the base class during the comparison. Inherited properties appear on both sides, so a
  // difference can only come from a property the element adds.
  gpointer base = g_type_class_ref (GST_TYPE_BASE_TRANSFORM);
  EXPECT_EQ (property_names (G_OBJECT_GET_CLASS (element)), property_names (base));
  g_type_class_unref (base);
  gst_object_unref (element);
}

// Carries the text from the log callback to the test. It is cleared before each handler call, so a
// warning from the setter cannot pass for one from the getter.
std::string last_warning;

void record_warning (const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer)
{
  EXPECT_EQ (domain, nullptr);
  // The level can carry extra flags, such as the fatal one, and the mask leaves the plain level.
  EXPECT_EQ (level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
  // The string is copied, since the message need not outlive the callback.
  last_warning = message;
}

/* GObject refuses unknown names before the handlers are reached, so the
 * handlers are called directly, as a subclass or binding could. */
TEST (Registration, InvalidPropertyIdWarning)
{
  GstElement *element = gst_element_factory_make ("tarnwick", NULL);
  ASSERT_NE (element, nullptr);
  GObjectClass *klass = G_OBJECT_GET_CLASS (element);
  GParamSpec *pspec = g_param_spec_int ("bogus", NULL, NULL, 0, 1, 0, G_PARAM_READWRITE);
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_INT);

  // A NULL domain catches messages logged without one, which is also what record_warning checks.
  const guint handler = g_log_set_handler (NULL, G_LOG_LEVEL_WARNING, record_warning, NULL);
  // The whole message has to match, while the source line number may be any number.
  const std::regex expected ("src/gsttarnwick\\.cpp:[0-9]+: invalid property id 7 "
      "for \"bogus\" of type `GParamInt' in `GstTarnwick'");
  last_warning.clear ();
  klass->set_property (G_OBJECT (element), 7, &value, pspec);
  EXPECT_TRUE (std::regex_match (last_warning, expected)) << last_warning;
  last_warning.clear ();
  klass->get_property (G_OBJECT (element), 7, &value, pspec);
  EXPECT_TRUE (std::regex_match (last_warning, expected)) << last_warning;
  // The getter must leave the value at the 0 it was initialised with when it does not know the id.
  EXPECT_EQ (g_value_get_int (&value), 0);
  // The handler is taken off again so that later warnings do not reach record_warning.
  g_log_remove_handler (NULL, handler);

  g_value_unset (&value);
  // The new spec has a floating reference. Sinking turns it into an owned one, which the unref
  // then drops.
  g_param_spec_unref (g_param_spec_ref_sink (pspec));
  gst_object_unref (element);
}

}  // namespace
