import { setLocaleTable } from "@velmora/shared";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppearanceProvider, Button, Checkbox, ConfirmDialog, LanguageChips, ListRow, SegmentedControl, TextField, ThemeProvider, useAppearance, useFocusFirstInvalid, useTheme } from "./index";
import { I18nProvider } from "./i18n/I18nProvider";
import { TranslatedText } from "./i18n/TranslatedText";
import { isolated } from "./i18n/isolated";
import { translate, type Values } from "@velmora/shared";
import { useState, type ReactNode } from "react";

afterEach(cleanup);
const themed = (ui: ReactNode) => render(<ThemeProvider scheme="light">{ui}</ThemeProvider>);

describe("kit", () => {
  it("refuses to run outside its theme", () => {
    const Probe = () => <>{useTheme().scheme}</>;
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useTheme must be used inside <ThemeProvider>");
  });

  it("makes a loading button busy and unpressable, a disabled one disabled", () => {
    const onPress = vi.fn();
    themed(
      <>
        <Button label="Save" loading onPress={onPress} />
        <Button label="Send" disabled onPress={onPress} />
      </>,
    );
    const save = screen.getByRole("button", { name: "Save" });
    const send = screen.getByRole("button", { name: "Send" });
    fireEvent.click(save);
    fireEvent.click(send);
    expect(onPress).not.toHaveBeenCalled();
    expect(save.getAttribute("aria-busy")).toBe("true");
    expect(save.querySelector(".velmora-spin")).not.toBeNull();
    expect(send.getAttribute("aria-disabled")).toBe("true");
    expect(send.getAttribute("aria-busy")).toBeNull();
  });

  it("names a list row by its title, subtitle and trailing text", () => {
    themed(
      <>
        <ListRow title="Ana Ruiz" subtitle="Say hello" trailingText="3:07 PM" onPress={() => {}} />
        <ListRow title="Bo" trailingText="Mon" onPress={() => {}} />
      </>,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Ana Ruiz, Say hello, 3:07 PM", "Bo, Mon"]);
  });

  it("shows a field's error instead of its hint and marks it invalid", () => {
    themed(<TextField label="Email" error="Enter a valid email" hint="Your school email" />);
    expect(screen.queryByText("Your school email")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Enter a valid email");
    expect(screen.getByRole("textbox", { name: "Email" }).getAttribute("aria-invalid")).toBe("true");
  });

  it("toggles a password between hidden and shown", () => {
    themed(<TextField label="Password" secureTextEntry />);
    const input = screen.getByLabelText("Password", { selector: "input" });
    expect(input.getAttribute("type")).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(input.getAttribute("type")).toBe("text");
    expect(screen.getByRole("button", { name: "Hide password" }).textContent).toBe("Hide");
  });

  it.each([
    [false, 1],
    [true, 0],
  ])("cancels a confirm dialog by Escape and backdrop unless loading (loading %s)", (loading, calls) => {
    const onCancel = vi.fn();
    const { container } = themed(
      <ConfirmDialog visible title="Remove Ana?" confirmLabel="Remove" cancelLabel="Cancel" loading={loading} error="It failed" onConfirm={() => {}} onCancel={onCancel} />,
    );
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(container.querySelector(".velmora-fade-in")!);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(calls * 3);
    expect(screen.getByRole("alertdialog", { name: "Remove Ana?" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("It failed");
  });
});

describe("a refused form", () => {
  function Form() {
    const [errors, setErrors] = useState<Record<string, string>>({});
    const form = useFocusFirstInvalid<HTMLFormElement>();
    return (
      <form
        ref={form.ref}
        onSubmit={(e) => {
          e.preventDefault();
          setErrors({ email: "Enter a valid email", adult: "Please confirm you’re 18 or older." });
          form.refused();
        }}
      >
        <TextField label="Name" />
        <TextField label="Email" error={errors.email} />
        <Checkbox checked={false} onChange={() => {}} label="I’m 18 or older." error={errors.adult} />
        <button type="submit">Create</button>
      </form>
    );
  }

  it("puts focus on the first field in error, and each message on its own field", () => {
    themed(<Form />);
    const create = screen.getByRole("button", { name: "Create" });
    create.focus();
    fireEvent.submit(create.closest("form")!);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Email" }));
    const box = screen.getByRole("checkbox", { name: "I’m 18 or older." });
    expect(box.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(box.getAttribute("aria-describedby")!)?.textContent).toBe("Please confirm you’re 18 or older.");
  });
});

describe("a group of exclusive choices", () => {
  function Languages({ dir }: { dir: "ltr" | "rtl" }) {
    const [value, setValue] = useState("vi");
    return (
      <div dir={dir}>
        <LanguageChips value={value} onChange={setValue} />
      </div>
    );
  }
  const checked = () => screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true");
  const tabStops = () => screen.getAllByRole("radio").filter((r) => r.tabIndex === 0);

  it.each([
    // vi sits between zh-Hant and ar in the table
    ["ltr", "ArrowRight", "العربية (Arabic)"],
    ["ltr", "ArrowLeft", "繁體中文 (Chinese (Traditional))"],
    ["rtl", "ArrowLeft", "العربية (Arabic)"],
    ["rtl", "ArrowRight", "繁體中文 (Chinese (Traditional))"],
    ["ltr", "ArrowDown", "العربية (Arabic)"],
    ["ltr", "Home", "English"],
    ["ltr", "End", "हिन्दी (Hindi)"],
  ] as const)("is one Tab stop; in %s, %s moves focus and choice together", (dir, key, name) => {
    themed(<Languages dir={dir} />);
    expect(screen.getByRole("radiogroup", { name: "Language" })).toBeTruthy();
    expect(tabStops().map((r) => r.getAttribute("aria-label"))).toEqual(["Tiếng Việt (Vietnamese)"]);
    fireEvent.keyDown(tabStops()[0]!, { key });
    const chosen = screen.getByRole("radio", { name });
    expect(checked()).toEqual([chosen]);
    expect(document.activeElement).toBe(chosen);
    expect(tabStops()).toEqual([chosen]);
  });

  it("wraps from the last option to the first and leaves other keys alone", () => {
    const onChange = vi.fn();
    themed(<SegmentedControl label="Filter" options={[{ value: "a", label: "A" }, { value: "b", label: "B" }]} value="b" onChange={onChange} />);
    const [a, b] = screen.getAllByRole("radio");
    fireEvent.keyDown(b!, { key: "ArrowRight" });
    expect(onChange).toHaveBeenLastCalledWith("a");
    expect(document.activeElement).toBe(a);
    fireEvent.keyDown(a!, { key: "x" });
    fireEvent.keyDown(a!, { key: "ArrowRight", ctrlKey: true });
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe("appearance", () => {
  const Probe = () => {
    const { appearance } = useAppearance();
    return <span>{`${appearance}/${useTheme().scheme}`}</span>;
  };

  it.each([
    ["dark", "dark/dark"],
    ["light", "light/light"],
    ["purple", "system/light"], // junk counts as following the system (light in jsdom)
  ])("a stored %s draws %s in the first frame", (stored, shown) => {
    localStorage.setItem("velmora.appearance", stored);
    render(
      <AppearanceProvider>
        <Probe />
      </AppearanceProvider>,
    );
    expect(screen.getByText(shown)).toBeTruthy();
    expect(document.documentElement.style.colorScheme).toBe(shown.split("/")[1]);
  });

  it("reads as following the system when storage itself throws", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    render(
      <AppearanceProvider>
        <Probe />
      </AppearanceProvider>,
    );
    expect(screen.getByText("system/light")).toBeTruthy();
    spy.mockRestore();
  });
});

describe("translation in the tree", () => {
  it("sets the root's language and direction", async () => {
    setLocaleTable("ar", { Language: "اللغة" });
    render(
      <I18nProvider signedIn profileLanguage="ar">
        <span />
      </I18nProvider>,
    );
    await act(async () => {});
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["ar", "rtl"]);
  });

  it("isolates inserted addresses and writes addresses and passwords left to right", () => {
    setLocaleTable("ar", { "We sent a confirmation link to {email}.": "أرسلنا رابط تأكيد إلى {email}." });
    const tr = (text: string, values?: Values) => translate("ar", text, values);
    const { container } = themed(
      <>
        <p>{isolated(tr, "We sent a confirmation link to {email}.", { email: "dana.{x}@example.org" })}</p>
        <TextField label="Email" type="email" />
        <TextField label="Password" secureTextEntry />
        <TextField label="Name" />
      </>,
    );
    expect(container.querySelector("p")!.innerHTML).toBe("أرسلنا رابط تأكيد إلى <bdi>dana.{x}@example.org</bdi>.");
    expect(["Email", "Password", "Name"].map((name) => screen.getByLabelText(name, { selector: "input" }).getAttribute("dir"))).toEqual(["ltr", "ltr", null]);
  });

  it("switches between a translation and the original", () => {
    themed(<TranslatedText text="Hola" sourceLanguage="es" translations={{ en: "Hello" }} readerLanguage="en" />);
    expect(screen.getByText("Hello")).toBeTruthy();
    const toggle = screen.getByRole("button", { name: "Show the original Español text" });
    expect(toggle.textContent).toBe("Translated from Español · Show original");
    fireEvent.click(toggle);
    expect(screen.getByText("Hola")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show translation" }));
    expect(screen.getByText("Hello")).toBeTruthy();
  });

  it("shows no switch when the source is the reader's language", () => {
    themed(<TranslatedText text="Hello" sourceLanguage="en" translations={{ en: "Hi there" }} readerLanguage="en" />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByText("Hello")).toBeTruthy();
  });
});
