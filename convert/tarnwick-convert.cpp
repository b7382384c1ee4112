/* tarnwick-convert: converts a mono S16LE WAV file to another sample rate
 * with the tarnwick element.
 *
 *   tarnwick-convert [-h] [--version] IN.wav OUT.wav RATE
 *
 * It reads the input's WAV header itself and builds, element by element,
 * the pipeline
 *
 *   appsrc ! tarnwick ! audio/x-raw,rate=RATE ! appsink
 *
 * which it feeds exactly the bytes of the data chunk, as many as the
 * header says (the ds64 chunk for an RF64 file; up to the end of a stream
 * whose writer could not seek back to its header), and whose samples it
 * writes to OUT behind a header with their real size: RIFF, or RF64 when
 * the output can pass RIFF's 4 GiB. It shows progress on a terminal and
 * tells apart the errors an application meets: the plugin is not
 * installed, the rate pair is not one tarnwick converts, the input cannot
 * be read or is not a WAV file, the output cannot be written.
 *
 * Everything the header can refuse is refused before OUT is opened. It
 * never writes to its input: an OUT that is IN under any name (the same
 * path, a hard link, a symlink) is refused. A failed run deletes OUT only
 * if the run created it. IN may be '-' or a pipe, read as a stream. OUT
 * '-' (the standard output), a FIFO or a device gets the WAV file once it
 * is complete, from an unlinked temporary file. SIGINT, SIGTERM and SIGHUP
 * end it whenever they come, also while it waits for a FIFO or a reader:
 * an OUT the run created is deleted, and the program ends by that signal
 * (status 130, 143 or 129 in the shell). A signal ignored when the program
 * starts (SIGHUP under nohup) stays ignored.
 *
 * Exit status:
 *   0  done (an empty data chunk gives a valid empty WAV file), or the
 *      usage or version asked for with -h, --help or --version
 *   1  usage: wrong arguments, OUT is the input file, or OUT is '-' and
 *      the standard output is a terminal or the input
 *   2  an element is missing
 *   3  tarnwick cannot convert this input to RATE: it is not mono S16LE, or
 *      the rate pair is not one tarnwick converts
 *   4  the input cannot be read or is not a WAV file
 *   5  the output cannot be written
 *   6  any other pipeline error
 *   7  the input ends before its data chunk does: OUT holds the
 *      conversion of the samples that were there; a warning gives the counts
 */
#include "convert_steps.h"

#include <gst/gst.h>

int main (int argc, char **argv)
{
  gst_init (&argc, &argv);
  Arguments args;
  int status = parse_arguments (argc, argv, &args);
  if (status == kGoOn)
    status = watch_signals ();
  if (status != kGoOn)
    return status;

  InputStream in;
  WavHeader header;
  status = read_input (args, &in, &header);
  if (status == kInterrupted)
    end_interrupted (args.out_name, Left::kNothing);
  OutputChoice output;
  if (status == kGoOn)
    status = choose_output (args, in, header, &output);
  if (status != kGoOn)
    return status;

  Pipeline pipeline;
  status = build_pipeline (args, header, &pipeline);
  if (status != kGoOn)
    return status;
  Run run;
  run_pipeline (args, output, &in, header, &pipeline, &run);

  Left left = Left::kNothing;
  status = finish_output (args, output, &run, &left);
  if (status == kInterrupted)
    end_interrupted (args.out_name, left);
  return status;
}
