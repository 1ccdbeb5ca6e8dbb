import { useState, type FocusEventHandler, type PointerEventHandler } from "react";
import { useKeyboardInUse } from "./focus";

export interface Interaction {
  hovered: boolean;
  pressed: boolean;
  /** Focused while the keyboard is in use: the focus ring shows. */
  focusVisible: boolean;
  handlers: {
    onPointerEnter: PointerEventHandler;
    onPointerLeave: PointerEventHandler;
    onPointerDown: PointerEventHandler;
    onPointerUp: PointerEventHandler;
    onFocus: FocusEventHandler;
    onBlur: FocusEventHandler;
  };
}

/** Hover, press and focus state shared by every interactive kit component. */
export function useInteraction(disabled = false): Interaction {
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  const [focused, setFocused] = useState(false);
  const keyboard = useKeyboardInUse();
  return {
    hovered: hovered && !disabled,
    pressed: pressed && !disabled,
    focusVisible: focused && keyboard,
    handlers: {
      onPointerEnter: () => setHovered(true),
      onPointerLeave: () => {
        setHovered(false);
        setPressed(false);
      },
      onPointerDown: () => setPressed(true),
      onPointerUp: () => setPressed(false),
      onFocus: () => setFocused(true),
      onBlur: () => setFocused(false),
    },
  };
}
