import { createFileRoute } from "@tanstack/react-router";
import { AddStudentScreen } from "../../../features/students/add/AddStudentScreen";

export const Route = createFileRoute("/_app/student/new")({ component: AddStudentScreen });
