// Readable hash URLs (#/zones, #/zones/lab, #/search?uid=A7D966EB): the page
// works from files, needs no server-side routes, and a link can be bookmarked.
import { useEffect, useState } from 'preact/hooks';

export function parseHash(hash) {
  const [pathPart, queryPart = ''] = hash.replace(/^#\/?/, '').split('?');
  const path = pathPart.split('/').filter(Boolean).map(decodeURIComponent);
  return { path, query: Object.fromEntries(new URLSearchParams(queryPart)) };
}

export function useRoute() {
  const [hash, setHash] = useState(location.hash);
  useEffect(() => {
    const follow = () => setHash(location.hash);
    addEventListener('hashchange', follow);
    return () => removeEventListener('hashchange', follow);
  }, []);
  return parseHash(hash);
}

export function go(path) {
  location.hash = `#/${path}`;
}
