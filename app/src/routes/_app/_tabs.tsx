import { createFileRoute, Outlet } from "@tanstack/react-router";
import { Shell } from "../../frame/Shell";

function Tabs() {
  return (
    <Shell>
      <Outlet />
    </Shell>
  );
}

export const Route = createFileRoute("/_app/_tabs")({ component: Tabs });
