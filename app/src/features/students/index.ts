// The roster (a tab of the staff navigation), adding a student, and one student's record.
export { RosterScreen } from "./roster/RosterScreen";
export { AddStudentScreen } from "./add/AddStudentScreen";
export { StudentRecordScreen } from "./record/StudentRecordScreen";
