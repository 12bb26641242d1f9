// Every text the page shows comes from a catalogue; the language follows the
// browser until the user picks one on the page, and the pick is remembered.
import en from './i18n/en.json';
import zhCN from './i18n/zh-CN.json';

export const catalogues = { 'zh-CN': zhCN, en };
export const languages = Object.keys(catalogues);

const storageKey = 'zqsite.lang';
const listeners = new Set();
let current = initialLanguage();

function initialLanguage() {
  try {
    const saved = localStorage.getItem(storageKey);
    if (saved && catalogues[saved]) return saved;
  } catch {
    // Storage can be off (a locked-down kiosk): the browser's language still decides.
  }
  for (const tag of navigator.languages || [navigator.language || '']) {
    if (/^zh\b/i.test(tag)) return 'zh-CN';
    if (/^en\b/i.test(tag)) return 'en';
  }
  return 'en';
}

export function language() {
  return current;
}

export function setLanguage(lang) {
  if (!catalogues[lang] || lang === current) return;
  current = lang;
  try {
    localStorage.setItem(storageKey, lang);
  } catch {
    // Remembering is a convenience only.
  }
  document.documentElement.lang = lang;
  for (const listener of listeners) listener(lang);
}

export function onLanguage(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// t('zones.count_of', {n: 3, capacity: 5}) fills {n} and {capacity}.
export function t(key, params) {
  let text = catalogues[current][key];
  if (text === undefined) {
    console.warn(`zqsite: no text for ${key} in ${current}`);
    text = key;
  }
  if (params) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
  return text;
}

document.documentElement.lang = current;
