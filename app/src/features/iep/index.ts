// The IEP Assistant (a tab), starting a draft, and the draft editor.
export { IepScreen } from "./assistant/IepScreen";
export { NewDraftScreen } from "./new/NewDraftScreen";
export { DraftScreen } from "./draft/DraftScreen";
