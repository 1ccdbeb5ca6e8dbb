// Staff and school administration: the administrators' tabs.
export { StaffScreen } from "./staff/StaffScreen";
export { SchoolsScreen } from "./schools/SchoolsScreen";
