#pragma once
// ai-assist: a suggestion for one section of the caller's own IEP draft.
//   {workspaceId, sectionType, task, notes, currentText, targetLanguage?}
//   → {ok: true, text} or {ok: false, reason, message}, always with HTTP 200 for what the
//     caller can act on, so that the page shows the message:
//     reason "invalid" (a field outside what the assistant takes), "not_found" (no such draft
//     of the caller's), "forbidden" (a role that does not draft IEPs), "not_configured" (no
//     model set up), "busy", "timeout", "failed" (the model did not give a usable answer).
// Every name of the draft's organization is removed from the texts before they leave the
// server and put back into the answer. Nothing of the texts is stored or logged; one activity
// log entry records who asked what about which draft.
#include "assist/assistant.hpp"
#include "functions/registry.hpp"

namespace velmora::functions {

Result<Reply> ai_assist(const nlohmann::json& body, FunctionContext& ctx,
                        const assist::Assistant& assistant);

}  // namespace velmora::functions
