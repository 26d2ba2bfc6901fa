#include "korv_passthrough.h"

#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <cerrno>
#include <memory>

#include "file_io.h"

namespace korvandel::korv {

namespace {

// More than any header of the framing takes: data that has not shown one by
// then begins no checked stream.
constexpr size_t PROBE_LIMIT = 4096;
// Room for what the probed bytes decode to, thrown away.
constexpr size_t PROBE_ROOM = size_t{64} << 10;
// Pieces of a copy: each read is passed on as it comes.
constexpr size_t COPY_PIECE = size_t{1} << 20;

struct FreeDecoder {
  void operator()(StreamDecoder* decoder) const { free_stream_decoder(decoder); }
};

enum class Judgement { undecided, checked, not_checked };

// What the decoder has found in the bytes fed so far. A header that began
// with the signature but failed its check, or asks for what this korv does
// not know, still announces a checked stream: decoding it says what is
// wrong, where copying it would pass damage on as data.
Judgement judge(const StreamDecoder* decoder, CodecStatus status) {
  const StreamCheckState checks = stream_decoder_checks(decoder);
  if (checks.frames != 0) return Judgement::checked;
  if (status != CodecStatus::ok) {
    return checks.report.fault == StreamFault::bad_header ||
                   checks.report.fault == StreamFault::unsupported
               ? Judgement::checked
               : Judgement::not_checked;
  }
  // Bytes the decoder holds final belong to a bare stream, which no header
  // to come turns into a checked one.
  if (checks.final_bytes != 0) return Judgement::not_checked;
  return Judgement::undecided;
}

}  // namespace

ProbedInput probe_input(int in_fd) {
  ProbedInput probed;
  probed.prefix = allocate_buffer(PROBE_LIMIT);
  const ByteBuffer room = allocate_buffer(PROBE_ROOM);
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  if (!probed.prefix || !room || decoder == nullptr) {
    probed.verdict = ProbeVerdict::read_failed;
    probed.error = ENOMEM;
    return probed;
  }
  set_stream_checks(decoder.get(), StreamChecks::strict);
  while (probed.size < PROBE_LIMIT) {
    const ssize_t got =
        read_once(in_fd, probed.prefix.data() + probed.size, PROBE_LIMIT - probed.size);
    if (got < 0) {
      probed.verdict = ProbeVerdict::read_failed;
      probed.error = errno;
      return probed;
    }
    if (got == 0) {
      // The data ended: a checked stream cut inside its header is still one.
      CodecResult end{};
      do {
        OutBuffer out{room.data(), room.size, 0};
        end = decompress_stream_end(decoder.get(), &out);
      } while (end.status == CodecStatus::output_too_small);
      probed.verdict = end.status == CodecStatus::incomplete_stream ||
                               judge(decoder.get(), end.status) == Judgement::checked
                           ? ProbeVerdict::checked
                           : ProbeVerdict::not_checked;
      return probed;
    }
    InBuffer in{probed.prefix.data() + probed.size, static_cast<size_t>(got), 0};
    probed.size += static_cast<size_t>(got);
    CodecStatus status = CodecStatus::ok;
    while (in.pos < in.size && status == CodecStatus::ok) {
      OutBuffer out{room.data(), room.size, 0};
      status = decompress_stream(decoder.get(), &in, &out).status;
    }
    switch (judge(decoder.get(), status)) {
      case Judgement::checked:
        probed.verdict = ProbeVerdict::checked;
        return probed;
      case Judgement::not_checked:
        probed.verdict = ProbeVerdict::not_checked;
        return probed;
      case Judgement::undecided:
        break;
    }
  }
  probed.verdict = ProbeVerdict::not_checked;
  return probed;
}

CodingOutcome copy_through(const uint8_t* prefix, size_t prefix_size, int in_fd, int out_fd,
                           ProgressLine& progress) {
  CodingOutcome outcome;
  auto pass_on = [&](const uint8_t* bytes, size_t size) {
    outcome.read_bytes += size;
    if (const int error = write_all(out_fd, bytes, size); error != 0) {
      outcome.status = CodingStatus::write_failed;
      outcome.error = error;
      return false;
    }
    outcome.written_bytes += size;
    update_progress(progress, outcome.read_bytes);
    return true;
  };
  if (prefix_size != 0 && !pass_on(prefix, prefix_size)) return outcome;
  const ByteBuffer piece = allocate_buffer(COPY_PIECE);
  if (!piece) {
    outcome.status = CodingStatus::out_of_memory;
    return outcome;
  }
  for (;;) {
    const ssize_t got = read_once(in_fd, piece.data(), piece.size);
    if (got < 0) {
      outcome.status = CodingStatus::read_failed;
      outcome.error = errno;
      return outcome;
    }
    if (got == 0) return outcome;
    if (!pass_on(piece.data(), static_cast<size_t>(got))) return outcome;
  }
}

}  // namespace korvandel::korv
