// Every request the page makes goes through here, to zqsite's own /api: same
// origin, the session cookie, and the CSRF token on anything that changes state.

let csrfToken = '';
let onUnauthorized = () => {};

export function setCsrfToken(token) {
  csrfToken = token || '';
}

export function setUnauthorizedHandler(handler) {
  onUnauthorized = handler;
}

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message || code);
    this.status = status;
    this.code = code;
  }
}

export async function api(path, { method = 'GET', body, contentType, quiet401 = false } = {}) {
  const headers = { Accept: 'application/json' };
  let payload;
  if (body !== undefined) {
    if (contentType) {
      headers['Content-Type'] = contentType;
      payload = body;
    } else {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
  }
  if (method !== 'GET') headers['X-CSRF-Token'] = csrfToken;
  let response;
  try {
    response = await fetch(path, { method, headers, body: payload, credentials: 'same-origin', cache: 'no-store' });
  } catch (e) {
    throw new ApiError(0, 'network', e.message);
  }
  if (response.status === 401 && !quiet401) onUnauthorized();
  if (!response.ok) {
    let code = `http_${response.status}`;
    let message = response.statusText;
    try {
      const problem = await response.json();
      code = problem?.error?.code || code;
      message = problem?.error?.message || message;
    } catch {
      // Not every failure comes with a JSON body (a proxy's 502, say).
    }
    throw new ApiError(response.status, code, message);
  }
  if (response.status === 204) return null;
  const type = response.headers.get('Content-Type') || '';
  return type.includes('json') ? response.json() : response.text();
}

export const enc = encodeURIComponent;
