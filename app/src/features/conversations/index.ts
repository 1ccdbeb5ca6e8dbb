// The conversation list (a tab), one conversation, and starting a new one.
export { MessagesScreen } from "./list/MessagesScreen";
export { ConversationScreen } from "./view/ConversationScreen";
export { NewConversationScreen } from "./new/NewConversationScreen";
