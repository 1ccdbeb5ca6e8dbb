// Class updates: the feed with its cards, the author's Scheduled card, and writing a new update.
export { FeedList } from "./feed/FeedList";
export { PostCard } from "./feed/PostCard";
export { ScheduledCard } from "./feed/ScheduledCard";
export { NewPostScreen } from "./compose/NewPostScreen";
