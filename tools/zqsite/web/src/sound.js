// The alarm chime: made on the spot (no sound file to fetch), heard on every
// view, and switched off or on for the whole page in one place.
const storageKey = 'zqsite.sound';
const listeners = new Set();
let enabled = read();

function read() {
  try {
    return localStorage.getItem(storageKey) !== 'off';
  } catch {
    return true;
  }
}

export function soundOn() {
  return enabled;
}

export function setSound(on) {
  enabled = on;
  try {
    localStorage.setItem(storageKey, on ? 'on' : 'off');
  } catch {
    // Remembering is a convenience only.
  }
  for (const listener of listeners) listener(on);
}

export function onSound(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function chime() {
  if (!enabled) return;
  try {
    const audio = new AudioContext();
    [880, 660].forEach((frequency, i) => {
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      tone.frequency.value = frequency;
      gain.gain.value = 0.15;
      tone.connect(gain).connect(audio.destination);
      tone.start(audio.currentTime + i * 0.25);
      tone.stop(audio.currentTime + i * 0.25 + 0.2);
    });
    setTimeout(() => audio.close(), 1000);
  } catch {
    // No audio device, or none allowed before the first click: the colour still shows.
  }
}
