export * from "./keys";
export * from "./types";
export * from "./conversationList";
