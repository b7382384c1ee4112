#include "sample_flow.h"

#include <gst/audio/audio.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

/* Opens the file the samples are written to, with the header of an empty
 * file until the sizes are known. Only once tarnwick gave its first
 * samples (or the input held none), so that a pair tarnwick refuses leaves
 * an existing OUT as it was. False with write_errno set. */
bool open_output (Run *run)
{
  if (run->out_fd >= 0)
    return true;
  if (run->to_temp) {
    gchar *temp_path = NULL;
    run->out_fd = g_file_open_tmp ("tarnwick-convert-XXXXXX.wav", &temp_path,
        NULL);
    /* Unlinked at once, so that no way of ending leaves it behind. */
    if (temp_path != NULL)
      g_unlink (temp_path);
    g_free (temp_path);
  } else {
    run->out_fd = open (run->out_path, O_WRONLY | O_CREAT | O_TRUNC
        | O_CLOEXEC, 0666);
  }
  if (run->out_fd < 0) {
    run->write_errno = errno;
    return false;
  }
  const std::vector<unsigned char> placeholder = wav_output_header (
      static_cast<std::uint32_t> (run->out_rate), 0, run->rf64);
  if (write (run->out_fd, placeholder.data (), placeholder.size ())
      != static_cast<ssize_t> (placeholder.size ())) {
    run->write_errno = errno != 0 ? errno : ENOSPC;
    return false;
  }
  return true;
}

/* Feeds tarnwick from appsrc's streaming thread: the next block of the
 * data chunk, and the end of the stream after its last byte or where the
 * input ends. */
void on_need_data (GstAppSrc *src, guint length, gpointer data)
{
  (void) length;
  auto *run = static_cast<Run *> (data);
  const std::uint64_t fed = run->bytes_in;
  const WavHeader &header = *run->header;
  std::size_t want = kBlockBytes;
  if (header.size_known) {
    if (fed >= header.data_bytes) {
      gst_app_src_end_of_stream (src);
      return;
    }
    want = static_cast<std::size_t> (MIN (header.data_bytes - fed, want));
  }
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, want, NULL);
  GstMapInfo map;
  gst_buffer_map (buffer, &map, GST_MAP_WRITE);
  std::size_t got = 0;
  const InputStream::Read result = run->in->read_some (map.data, want, &got);
  gst_buffer_unmap (buffer, &map);
  if (result != InputStream::Read::kOk) {
    gst_buffer_unref (buffer);
    if (result == InputStream::Read::kFailed)
      run->read_errno = errno;
    if (result == InputStream::Read::kEnd)
      run->input_ended = true;
    /* Stopped: the main loop is stopping the pipeline. */
    if (result != InputStream::Read::kStopped)
      gst_app_src_end_of_stream (src);
    return;
  }
  gst_buffer_resize (buffer, 0, got);
  GST_BUFFER_PTS (buffer) = gst_util_uint64_scale_int (fed / 2, GST_SECOND,
      header.rate);
  GST_BUFFER_DURATION (buffer) = gst_util_uint64_scale_int ((fed + got) / 2,
      GST_SECOND, header.rate) - GST_BUFFER_PTS (buffer);
  run->bytes_in = fed + got;
  gst_app_src_push_buffer (src, buffer);
}

/* Writes the converted samples from appsink's streaming thread. A failed
 * write stops the stream; the main loop reports it. */
GstFlowReturn on_new_sample (GstAppSink *sink, gpointer data)
{
  auto *run = static_cast<Run *> (data);
  GstSample *sample = gst_app_sink_pull_sample (sink);
  if (sample == NULL)
    return GST_FLOW_EOS;
  /* The output header is written for RATE: the samples must be that. */
  if (run->bytes_out == 0) {
    GstAudioInfo info;
    if (!gst_audio_info_from_caps (&info, gst_sample_get_caps (sample))
        || GST_AUDIO_INFO_FORMAT (&info) != GST_AUDIO_FORMAT_S16LE
        || GST_AUDIO_INFO_CHANNELS (&info) != 1
        || GST_AUDIO_INFO_RATE (&info) != run->out_rate) {
      run->wrong_caps = true;
      gst_sample_unref (sample);
      return GST_FLOW_ERROR;
    }
  }
  if (!open_output (run)) {
    gst_sample_unref (sample);
    return GST_FLOW_ERROR;
  }
  GstBuffer *buffer = gst_sample_get_buffer (sample);
  GstMapInfo map;
  GstFlowReturn flow = GST_FLOW_OK;
  if (!gst_buffer_map (buffer, &map, GST_MAP_READ)) {
    gst_sample_unref (sample);
    return GST_FLOW_ERROR;
  }
  if (!run->rf64 && run->bytes_out + map.size > kRiffLargestData) {
    run->too_large = true;
    flow = GST_FLOW_ERROR;
  }
  for (gsize done = 0; flow == GST_FLOW_OK && done < map.size;) {
    const ssize_t put = write (run->out_fd, map.data + done, map.size - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0) {
      run->write_errno = errno;
      flow = GST_FLOW_ERROR;
    } else {
      done += put;
      run->bytes_out += put;
    }
  }
  gst_buffer_unmap (buffer, &map);
  gst_sample_unref (sample);
  return flow;
}
