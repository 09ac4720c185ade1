// tracer-calls ladder.
#include "ladder_command.h"

#include "callsearch/call_ladder.h"
#include "callsearch/call_messages.h"

namespace tracer::callstool {

int PrintLadder(const DatabaseLogin& login, int64_t call_id, const std::string& program_dir,
                std::ostream& out, std::ostream& err) {
  fb::Attachment attachment = fb::Attachment::Open(login.file, login.params);
  // Both are declared outside the block because they are still needed after the reader is gone.
  // The block ends the reader before Detach closes the attachment it works on.
  std::optional<calls::CallRow> call;
  std::vector<callsearch::CallMessage> messages;
  {
    callsearch::CallMessageReader reader(attachment);  // the call and its rows as of one moment
    call = reader.Call(call_id);
    if (call) messages = reader.Messages(*call);
  }
  attachment.Detach();
  // Tested only after Detach, so a missing call closes the attachment the same way as a found one.
  if (!call) {
    err << "tracer-calls: no call " << call_id << " in " << login.file << "\n";
    return kNoSuchCall;
  }
  out << callsearch::LadderText(callsearch::BuildLadder(
      *call, messages, callsearch::CauseTexts::LoadFromProgramDir(program_dir)));
  return 0;
}

}  // namespace tracer::callstool
