// The front ends' file handling, one header for all of its parts: reading
// only regular files, and writing a user's file so that nothing is ever
// lost. Each part has its own file:
//   descriptor_io    the owning descriptor; whole reads and writes, in order
//                    or at an offset (pread, pwrite), after EINTR and short
//                    counts alike
//   input_file       opening an input, reading one whole
//   output_file      an output's temporary file, its flush and its commit
//                    under the output name
//   file_attributes  the owner, group, permission bits and times it takes
//   cleanup_signals  removing the temporary file when a signal ends the run
//   device_output    what lies at an output name; devices, FIFOs, sockets
//
// Built on POSIX calls, which the standard library has no equivalent for
// (exclusive creation with a mode, non-blocking opens, flushing to the disk,
// removal from a signal handler).
#pragma once

#include "descriptor_io.h"
#include "device_output.h"
#include "file_attributes.h"
#include "input_file.h"
#include "output_file.h"
