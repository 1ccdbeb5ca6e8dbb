import { createFileRoute } from "@tanstack/react-router";
import { StudentRecordScreen } from "../../../features/students/record/StudentRecordScreen";

function StudentRecordRoute() {
  const { id } = Route.useParams();
  // a new student is a new screen: nothing typed or shown for the previous one carries over
  return <StudentRecordScreen key={id} studentId={id} />;
}

export const Route = createFileRoute("/_app/student/$id")({ component: StudentRecordRoute });
