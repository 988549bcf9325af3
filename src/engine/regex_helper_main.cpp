// quarvex-regex-helper: makes a content reader's long PCRE2 calls in a process of its own, so that
// a stopped search ends them at once by killing it. Its reader starts it (HelperProcess) and hands
// it one call at a time through their shared room; it holds the reader's current expression,
// decoded from the reader's compiled form and JIT-compiled here as there, and answers as one plain
// call on the reader's thread would.
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/regex_call.h"
#include "platform/helper_process.h"

namespace {

using namespace quarvex;

// The expression the reader last sent.
struct HeldCode {
  pcre2_code* code = nullptr;
  std::uint64_t id = 0;
  ~HeldCode() { pcre2_code_free(code); }
};

bool within(std::uint64_t at, std::uint64_t bytes, std::size_t room) { return at <= room && bytes <= room - at; }

// pcre2_match's return code for the call in `payload`.
int serve(std::span<std::byte> payload, HeldCode& held, MatchScratch& scratch) {
  auto& call = *reinterpret_cast<RegexRoomCall*>(payload.data());
  if (!scratch.usable()) return PCRE2_ERROR_NOMEMORY;
  if (!within(call.code_at, call.code_bytes, payload.size()) || !within(call.text_at, call.text_bytes, payload.size()) ||
      call.start > call.text_bytes)
    return PCRE2_ERROR_BADOFFSET;
  if (held.id != call.code_id || !held.code) {
    pcre2_code_free(held.code);
    held.code = nullptr;
    held.id = 0;
    pcre2_code* decoded = nullptr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data() + call.code_at);
    const std::int32_t n = pcre2_serialize_decode(&decoded, 1, bytes, nullptr);
    if (n < 0) return n;
    // The answer is the JIT-compiled code's when the reader's was JIT-compiled, never the
    // interpreter's in its place.
    if (call.jit && pcre2_jit_compile(decoded, PCRE2_JIT_COMPLETE) != 0) {
      pcre2_code_free(decoded);
      return PCRE2_ERROR_NOMEMORY;
    }
    held.code = decoded;
    held.id = call.code_id;
  }
  const std::string_view text(reinterpret_cast<const char*>(payload.data() + call.text_at), call.text_bytes);
  const int rc = match_once(held.code, text, call.start, default_match_limit(), scratch);
  if (rc >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data);
    call.match_begin = ovector[0];
    call.match_end = ovector[1];
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  auto room = HelperRoom::attach(argc, argv);
  if (!room.ok()) return 2;
  MatchScratch scratch;
  HeldCode held;
  for (;;) {
    const std::span<std::byte> payload = room->next_request();
    // Too small to hold a call: the reader sees this helper end with its request.
    if (payload.size() < sizeof(RegexRoomCall)) return 1;
    reinterpret_cast<RegexRoomCall*>(payload.data())->rc = serve(payload, held, scratch);
    room->answer();
  }
}
