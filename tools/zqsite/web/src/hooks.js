import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api } from './api.js';
import { onTopics } from './live.js';

// Loads path, and again whenever a live event touches one of topics. A
// failed reload keeps the last data on screen along with the error.
export function useResource(path, topics = []) {
  const [result, setResult] = useState({ data: null, error: null, loading: Boolean(path) });
  const generation = useRef(0);
  const load = useCallback(async () => {
    if (!path) return;
    const mine = ++generation.current;
    try {
      const data = await api(path);
      if (mine === generation.current) setResult({ data, error: null, loading: false });
    } catch (error) {
      if (mine === generation.current) setResult((before) => ({ data: before.data, error, loading: false }));
    }
  }, [path]);
  useEffect(() => {
    setResult({ data: null, error: null, loading: Boolean(path) });
    load();
    return onTopics(topics, load);
  }, [load, topics.join(',')]);
  return { ...result, reload: load };
}

// A clock for elapsed times and "since" columns.
export function useNow(periodMs = 1000) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}
