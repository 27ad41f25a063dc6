// The keyboard in three spellings: the host's key code (the scan code a vessel's key table and
// the host's key messages use), the browser's physical key (KeyboardEvent.code, which the page
// sends), and a person's words for it, as the help and the buttons show it.

// [host key code, browser code, words]; the same keys as the host's own table of page keys.
const KEYS = [
  [1, 'Escape', 'Escape'], [2, 'Digit1', '1'], [3, 'Digit2', '2'], [4, 'Digit3', '3'], [5, 'Digit4', '4'],
  [6, 'Digit5', '5'], [7, 'Digit6', '6'], [8, 'Digit7', '7'], [9, 'Digit8', '8'], [10, 'Digit9', '9'],
  [11, 'Digit0', '0'], [12, 'Minus', '-'], [13, 'Equal', '='], [14, 'Backspace', 'Backspace'],
  [15, 'Tab', 'Tab'], [16, 'KeyQ', 'Q'], [17, 'KeyW', 'W'], [18, 'KeyE', 'E'], [19, 'KeyR', 'R'],
  [20, 'KeyT', 'T'], [21, 'KeyY', 'Y'], [22, 'KeyU', 'U'], [23, 'KeyI', 'I'], [24, 'KeyO', 'O'],
  [25, 'KeyP', 'P'], [26, 'BracketLeft', '['], [27, 'BracketRight', ']'], [28, 'Enter', 'Enter'],
  [29, 'ControlLeft', 'Control'], [30, 'KeyA', 'A'], [31, 'KeyS', 'S'], [32, 'KeyD', 'D'], [33, 'KeyF', 'F'],
  [34, 'KeyG', 'G'], [35, 'KeyH', 'H'], [36, 'KeyJ', 'J'], [37, 'KeyK', 'K'], [38, 'KeyL', 'L'],
  [39, 'Semicolon', ';'], [40, 'Quote', "'"], [41, 'Backquote', '`'], [42, 'ShiftLeft', 'Shift'],
  [43, 'Backslash', '\\'], [44, 'KeyZ', 'Z'], [45, 'KeyX', 'X'], [46, 'KeyC', 'C'], [47, 'KeyV', 'V'],
  [48, 'KeyB', 'B'], [49, 'KeyN', 'N'], [50, 'KeyM', 'M'], [51, 'Comma', ','], [52, 'Period', '.'],
  [53, 'Slash', '/'], [54, 'ShiftRight', 'right Shift'], [55, 'NumpadMultiply', 'keypad *'],
  [56, 'AltLeft', 'Alt'], [57, 'Space', 'space'], [58, 'CapsLock', 'Caps Lock'], [59, 'F1', 'F1'],
  [60, 'F2', 'F2'], [61, 'F3', 'F3'], [62, 'F4', 'F4'], [63, 'F5', 'F5'], [64, 'F6', 'F6'], [65, 'F7', 'F7'],
  [66, 'F8', 'F8'], [67, 'F9', 'F9'], [68, 'F10', 'F10'], [87, 'F11', 'F11'], [88, 'F12', 'F12'],
  [69, 'NumLock', 'Num Lock'], [70, 'ScrollLock', 'Scroll Lock'], [71, 'Numpad7', 'keypad 7'],
  [72, 'Numpad8', 'keypad 8'], [73, 'Numpad9', 'keypad 9'], [74, 'NumpadSubtract', 'keypad -'],
  [75, 'Numpad4', 'keypad 4'], [76, 'Numpad5', 'keypad 5'], [77, 'Numpad6', 'keypad 6'],
  [78, 'NumpadAdd', 'keypad +'], [79, 'Numpad1', 'keypad 1'], [80, 'Numpad2', 'keypad 2'],
  [81, 'Numpad3', 'keypad 3'], [82, 'Numpad0', 'keypad 0'], [83, 'NumpadDecimal', 'keypad .'],
  [156, 'NumpadEnter', 'keypad Enter'], [157, 'ControlRight', 'right Control'],
  [181, 'NumpadDivide', 'keypad /'], [183, 'PrintScreen', 'Print Screen'], [184, 'AltRight', 'right Alt'],
  [197, 'Pause', 'Pause'], [199, 'Home', 'Home'], [200, 'ArrowUp', 'up arrow'], [201, 'PageUp', 'Page Up'],
  [203, 'ArrowLeft', 'left arrow'], [205, 'ArrowRight', 'right arrow'], [207, 'End', 'End'],
  [208, 'ArrowDown', 'down arrow'], [209, 'PageDown', 'Page Down'], [210, 'Insert', 'Insert'],
  [211, 'Delete', 'Delete'],
];

const BY_HOST_CODE = new Map(KEYS.map(([host, code, words]) => [host, { code, words }]));
const WORDS_BY_CODE = new Map(KEYS.map(([, code, words]) => [code, words]));

// The browser code of host key `host`, or null when the page cannot send it.
export function browserCode(host) {
  return BY_HOST_CODE.get(host)?.code ?? null;
}

// A person's words for host key `host` held with the host keys `mods`: "Control + keypad /".
export function hostKeyWords(host, mods = []) {
  const name = (k) => BY_HOST_CODE.get(k)?.words ?? `key ${k}`;
  return [...mods.map(name), name(host)].join(' + ');
}

// A person's words for keys the host names by browser codes, "Control+NumpadAdd" or
// "Numpad8": "Control + keypad +", "keypad 8". Anything else is shown as it came.
export function browserKeyWords(keys) {
  return String(keys)
    .split('+')
    .map((part) => WORDS_BY_CODE.get(part.trim()) ?? part.trim())
    .join(' + ');
}
