import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { watchScreens } from "./screenFocus";

const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
let moved: () => void = () => {};
let stop: () => void = () => {};

function show(html: string) {
  document.body.innerHTML = html;
}

beforeEach(() => {
  show(`<main><h1>Sign in</h1><input id="email"><button id="go">Go</button></main>`);
  stop = watchScreens(document, "Velmora", (listener) => {
    moved = listener;
    return () => {};
  });
});
afterEach(() => stop());

describe("the screen in view", () => {
  it("names the page after its heading and leaves focus alone at the first load", async () => {
    await frame();
    expect(document.title).toBe("Sign in · Velmora");
    expect(document.activeElement).toBe(document.body);
    show(`<main><h1>Welcome to Velmora</h1></main>`);
    await frame();
    expect(document.title).toBe("Welcome to Velmora");
  });

  it("moves focus to the new screen's heading, even when it is drawn after the move", async () => {
    document.getElementById("go")!.focus();
    moved();
    await frame();
    show(`<main><p>Loading</p></main>`);
    await frame();
    show(`<main><h1>Students</h1></main>`);
    await frame();
    expect(document.activeElement?.textContent).toBe("Students");
    expect(document.title).toBe("Students · Velmora");
  });

  it("catches focus lost with a screen's old state, but never takes it from a field in use", async () => {
    await frame();
    document.getElementById("go")!.focus();
    show(`<main><h1>Check your email</h1></main>`); // the pressed button went away
    await frame();
    expect(document.activeElement?.textContent).toBe("Check your email");

    show(`<main><h1>Join</h1><input id="code"></main>`);
    document.getElementById("code")!.focus();
    moved();
    await frame();
    expect(document.activeElement?.id).toBe("code");
  });
});
