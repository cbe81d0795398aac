// Names of virtual-key codes as the program writes them, for settings that the
// state message carries as bare codes (the hotkeys). 0 means no key.

const digitsAndLetters = '0123456789'.split('').concat(Array(7).fill(''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split(''));

const named: Record<number, string> = {
  1: 'Mouse1', 2: 'Mouse2', 3: 'Break', 4: 'Mouse3', 5: 'Mouse4', 6: 'Mouse5', 8: 'Backspace', 9: 'Tab',
  12: 'Clear', 13: 'Enter', 16: 'Shift', 17: 'Ctrl', 18: 'Alt', 19: 'Pause', 20: 'CapsLock', 21: 'Kana',
  22: 'ImeOn', 23: 'Junja', 24: 'Final', 25: 'Kanji', 26: 'ImeOff', 27: 'Esc', 28: 'Convert',
  29: 'NonConvert', 30: 'Accept', 31: 'ModeChange', 32: 'Space', 33: 'PageUp', 34: 'PageDown', 35: 'End',
  36: 'Home', 37: 'Left', 38: 'Up', 39: 'Right', 40: 'Down', 41: 'Select', 42: 'Print', 43: 'Execute',
  44: 'PrintScreen', 45: 'Insert', 46: 'Delete', 47: 'Help', 91: 'LWin', 92: 'RWin', 93: 'Menu',
  95: 'Sleep', 106: 'Num*', 107: 'Num+', 108: 'NumSep', 109: 'Num-', 110: 'Num.', 111: 'Num/',
  144: 'NumLock', 145: 'ScrollLock', 160: 'LShift', 161: 'RShift', 162: 'LCtrl', 163: 'RCtrl',
  164: 'LAlt', 165: 'RAlt', 166: 'BrowserBack', 167: 'BrowserForward', 168: 'BrowserRefresh',
  169: 'BrowserStop', 170: 'BrowserSearch', 171: 'BrowserFavorites', 172: 'BrowserHome', 173: 'Mute',
  174: 'VolumeDown', 175: 'VolumeUp', 176: 'MediaNext', 177: 'MediaPrev', 178: 'MediaStop',
  179: 'MediaPlay', 180: 'LaunchMail', 181: 'MediaSelect', 182: 'App1', 183: 'App2', 186: ';', 187: '=',
  188: ',', 189: '-', 190: '.', 191: '/', 192: '`', 219: '[', 220: '\\', 221: ']', 222: "'", 223: 'OEM8',
  226: 'OEM102', 260: 'WheelUp', 261: 'WheelDown',
};

export function keyName(code: number): string {
  if (!Number.isInteger(code) || code <= 0) return 'None';
  if (code >= 48 && code <= 90) {
    const name = digitsAndLetters[code - 48];
    return name ? name : `Key(${code})`;
  }
  if (code >= 96 && code <= 105) return `Num${code - 96}`;
  if (code >= 112 && code <= 135) return `F${code - 111}`;
  return named[code] ?? `Key(${code})`;
}
