/*
 * Lists a file's named streams only when a rule needs them and settles both tests in one pass: the
 * first stream under the Any rule, or the first mark-of-the-web stream otherwise, decides at once.
 */
#include "engine/streams.h"

#include <vector>

#include "platform/named_streams.h"

namespace quarvex {

StreamProbe probe_streams(int dir_fd, const char* name, bool ads_required, AttributeRule motw_rule) {
  if (motw_rule == AttributeRule::Any && !ads_required) return StreamProbe::Pass;

  std::vector<NamedStream> streams;
  if (list_named_streams(dir_fd, name, streams)) return StreamProbe::Error;

  bool other_stream_seen = false;
  for (const NamedStream& stream : streams) {
    if (motw_rule == AttributeRule::Any) return StreamProbe::Pass;  // any named stream will do
    if (stream.mark_of_the_web) return motw_rule == AttributeRule::Required ? StreamProbe::Pass : StreamProbe::Fail;
    other_stream_seen = true;
  }
  // No mark was seen, so Required fails; otherwise only a missing non-mark stream can fail, and
  // only when named streams were required.
  const bool passes = motw_rule != AttributeRule::Required && (!ads_required || other_stream_seen);
  return passes ? StreamProbe::Pass : StreamProbe::Fail;
}

}  // namespace quarvex
