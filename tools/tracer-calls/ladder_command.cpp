// tracer-calls ladder.
#include "ladder_command.h"

#include "callsearch/call_ladder.h"
#include "callsearch/call_messages.h"

namespace tracer::callstool {

int PrintLadder(const DatabaseLogin& login, int64_t call_id, const std::string& program_dir,
                std::ostream& out, std::ostream& err) {
  fb::Attachment attachment = fb::Attachment::Open(login.file, login.params);
  const std::optional<calls::CallRow> call = callsearch::LoadCall(attachment, call_id);
  if (!call) {
    attachment.Detach();
    err << "tracer-calls: no call " << call_id << " in " << login.file << "\n";
    return kNoSuchCall;
  }
  const std::vector<callsearch::CallMessage> messages =
      callsearch::LoadCallMessages(attachment, *call);
  attachment.Detach();
  out << callsearch::LadderText(callsearch::BuildLadder(
      *call, messages, callsearch::CauseTexts::LoadFromProgramDir(program_dir)));
  return 0;
}

}  // namespace tracer::callstool
