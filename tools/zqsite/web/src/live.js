// Follows /api/events. The browser's own EventSource reconnects after a
// dropped connection and sends Last-Event-ID itself; when it gives up (an HTTP
// error while zqsite restarts behind a proxy, say), a new one is opened here
// with the last ID in the query, since EventSource cannot set headers.
// Every (re)connection also reloads what is on screen: whatever happened while
// the page was away is then shown even if the server kept no backlog.

const topicsOf = {
  entered: ['zones', 'tags', 'muster', 'plan'],
  left: ['zones', 'tags', 'muster', 'plan'],
  moved: ['zones', 'tags', 'muster', 'plan'],
  off_site: ['zones', 'tags', 'muster', 'plan'],
  alarm: ['alarms', 'plan'],
  muster: ['muster'],
  reader: ['readers', 'zones', 'plan'],
  registry: ['tags', 'admin'],
  plan: ['plan'],
};
const namedEvents = Object.keys(topicsOf);

const eventListeners = new Set();
const stateListeners = new Set();
let source = null;
let lastEventId = '';
let state = 'connecting';
let retryDelay = 1000;
let retryTimer = 0;
let wanted = false;

function setState(next) {
  if (next === state) return;
  state = next;
  // Visible to scripts and tests that need to know the feed is live.
  document.documentElement.dataset.live = state;
  for (const listener of stateListeners) listener(state);
}

function emit(event) {
  for (const listener of eventListeners) listener(event);
}

function receive(message) {
  if (message.lastEventId) lastEventId = message.lastEventId;
  let event;
  try {
    event = JSON.parse(message.data);
  } catch {
    return;
  }
  if (event && typeof event === 'object') {
    if (!event.type && message.type !== 'message') event.type = message.type;
    emit(event);
  }
}

function open() {
  clearTimeout(retryTimer);
  const url = lastEventId ? `/api/events?last_event_id=${encodeURIComponent(lastEventId)}` : '/api/events';
  source = new EventSource(url);
  source.onopen = () => {
    retryDelay = 1000;
    setState('open');
    emit({ type: 'resync' });
  };
  source.onmessage = receive;
  for (const name of namedEvents) source.addEventListener(name, receive);
  source.onerror = () => {
    setState('down');
    if (source && source.readyState === EventSource.CLOSED) {
      source.close();
      source = null;
      if (wanted) retryTimer = setTimeout(open, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 5000);
    }
  };
}

// A page kept in the back-forward cache would keep its stream open: over
// HTTP/1.1 a browser holds six connections per host, and a few such pages
// would leave none for the API. The stream closes when the page is hidden
// and opens again, resuming from the last ID, if the page comes back.
addEventListener('pagehide', () => {
  clearTimeout(retryTimer);
  if (source) source.close();
  source = null;
});
addEventListener('pageshow', (event) => {
  if (event.persisted && wanted && !source) open();
});

export function startLive() {
  wanted = true;
  if (!source) open();
}

export function stopLive() {
  wanted = false;
  clearTimeout(retryTimer);
  if (source) source.close();
  source = null;
  setState('connecting');
}

export function liveState() {
  return state;
}

export function onLiveState(listener) {
  stateListeners.add(listener);
  return () => stateListeners.delete(listener);
}

export function onLiveEvent(listener) {
  eventListeners.add(listener);
  return () => eventListeners.delete(listener);
}

// Calls reload (at most once per 100 ms burst) when an event touches one of topics.
export function onTopics(topics, reload) {
  let timer = 0;
  return onLiveEvent((event) => {
    const touched = topicsOf[event.type];
    if (touched && !touched.some((topic) => topics.includes(topic))) return;
    if (!timer) {
      timer = setTimeout(() => {
        timer = 0;
        reload();
      }, 100);
    }
  });
}
