import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Me } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { StrictMode, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({
  me: undefined as unknown,
  metadata: {} as Record<string, unknown>,
  pending: null as string | null,
  take: vi.fn(),
  accept: vi.fn(),
}));

vi.mock("@velmora/api", async (importOriginal) => {
  const real = await importOriginal<typeof import("@velmora/api")>();
  const idle = { mutate: vi.fn(), mutateAsync: vi.fn(async () => undefined), isPending: false, error: null };
  return {
    ...real,
    useAuth: () => ({ session: {}, user: { id: "u1", email: "t@school.org", user_metadata: state.metadata }, loading: false }),
    useMe: () => ({ data: state.me }),
    useSignOut: () => vi.fn(),
    takePendingJoinCode: async () => {
      state.take();
      const code = state.pending;
      state.pending = null;
      return code;
    },
    useMfaFactors: () => ({ isLoading: false, data: { totpId: "f1", passkeyId: null } }),
    useVerifyCode: () => idle,
    useFinishSecondStep: () => vi.fn(async () => undefined),
    useAcceptInvite: () => ({ ...idle, mutate: state.accept }),
    useCreateWorkspace: () => idle,
    useSetShowIepTools: () => idle,
    useCreateOrganization: () => idle,
    useSetActiveOrg: () => vi.fn(),
  };
});

const { Onboarding } = await import("./Onboarding");

const flush = () => act(async () => {});
const show = (ui: ReactElement) => render(<ThemeProvider scheme="light">{ui}</ThemeProvider>);
const organization = (require_staff_mfa: boolean) => ({ id: "o1", name: "Lincoln", kind: "school", require_staff_mfa });
const meWith = (active: unknown): Me => ({ profile: { id: "u1", full_name: null, preferred_language: null }, memberships: active ? [active as never] : [], active: active as never, role: null, isStaff: !!active });

beforeEach(() => {
  state.take.mockReset();
  state.accept.mockReset();
  state.metadata = { full_name: "Dana Whitfield", intended_role: "staff" };
  state.pending = null;
});
afterEach(cleanup);

describe("onboarding", () => {
  it.each([
    [true, "Secure your account"],
    [false, "Confirm it’s you"],
  ])("in the second-step variant (required: %s) shows %j and leaves the pending join code alone", async (required, title) => {
    state.pending = "ABCD1234";
    state.me = meWith({ id: "m1", org_id: "o1", role: "case_manager", organizations: organization(required) });
    show(<Onboarding />);
    await flush();
    screen.getByRole("heading", { level: 1, name: title });
    screen.getByLabelText("Enter the 6-digit code from your authenticator app");
    expect(state.take).not.toHaveBeenCalled();
    expect(state.pending).toBe("ABCD1234");
  });

  it("takes a pending join code once and submits it once, even when the user comes back to it", async () => {
    state.pending = "abcd-1234";
    state.me = meWith(null);
    show(
      <StrictMode>
        <Onboarding />
      </StrictMode>,
    );
    await flush();
    screen.getByRole("heading", { level: 1, name: "Enter your join code" });
    fireEvent.click(screen.getByRole("radio", { name: "My classroom" }));
    await flush();
    expect((screen.getByLabelText("Workspace name") as HTMLInputElement).value).toBe("Whitfield's Classroom");
    fireEvent.click(screen.getByRole("radio", { name: "I have a code" }));
    await flush();
    expect(state.take).toHaveBeenCalledTimes(1);
    expect(state.accept).toHaveBeenCalledTimes(1);
    expect(state.accept.mock.calls[0]![0]).toBe("ABCD1234");
  });

  it("a family member starts in join mode with no choice of mode, and nothing is submitted without a code", async () => {
    state.metadata = { intended_role: "family" };
    state.me = meWith(null);
    show(<Onboarding />);
    await flush();
    screen.getByRole("heading", { level: 1, name: "Enter your join code" });
    screen.getByText("Your child’s teacher or school shared an 8-character code with you.");
    expect(screen.queryByRole("radiogroup", { name: "How are you joining?" })).toBeNull();
    expect(state.accept).not.toHaveBeenCalled();
  });
});
