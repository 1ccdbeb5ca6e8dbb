import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  failed: boolean;
}

/**
 * Last line of defence outside the router (which has its own error screen):
 * a failure in a provider shows a message and a way out, never a blank page.
 * Plain elements only — the theme itself may be what failed.
 */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("The page stopped with an error", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" style={{ margin: "auto", padding: 24, textAlign: "center", fontSize: 16, lineHeight: "24px" }}>
        <p>Something went wrong. Please try again.</p>
        <button type="button" onClick={() => location.reload()} style={{ minHeight: 44, padding: "0 24px", borderRadius: 999, border: "1px solid #6F7975", background: "transparent", color: "inherit", font: "inherit", cursor: "pointer" }}>
          Reload
        </button>
      </div>
    );
  }
}
