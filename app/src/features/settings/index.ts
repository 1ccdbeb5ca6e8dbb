// Settings: the More tab with its cards, and the organization's activity log.
export { MoreScreen, type MoreScreenProps } from "./more/MoreScreen";
export { ActivityLogScreen } from "./activity/ActivityLogScreen";
