import type { Values } from "@velmora/shared";
import { Fragment, type ReactNode } from "react";

/**
 * A translated sentence with its inserted values (names, e-mail addresses,
 * organizations) each in a <bdi>: a Latin address inside an Arabic sentence
 * keeps its own order and leaves the sentence's alone. Translated with the
 * placeholders kept, then cut at them, so every language places them itself.
 */
export function isolated(tr: (text: string, values?: Values) => string, text: string, values: Record<string, string>): ReactNode {
  const kept = Object.fromEntries(Object.keys(values).map((name) => [name, `{${name}}`]));
  return tr(text, kept)
    .split(/(\{\w+\})/)
    .map((part, i) => {
      const name = /^\{(\w+)\}$/.exec(part)?.[1];
      return name !== undefined && Object.prototype.hasOwnProperty.call(values, name) ? <bdi key={i}>{values[name]}</bdi> : <Fragment key={i}>{part}</Fragment>;
    });
}
