// Keeps the app working offline. Every file of one build is cached on the first visit under a
// name of that build and served from there. A new build comes as a new worker (its file list
// and name differ): it installs beside the running one, takes over at the next visit, and then
// removes the older build's cache. scripts/web/package.py fills in BUILD and FILES.
// Its responses carry the cross-origin isolation headers (the page's audio commands then go
// through shared memory), for static hosts that cannot send them: there the page is isolated
// from its second visit, the first this worker serves.
"use strict";
const BUILD = "@BUILD@";
const FILES = "@FILES@";
const PREFIX = "touchpiano-";
const CACHE = PREFIX + BUILD;

self.addEventListener("install", (ev) => {
  // Each file checked with the server, so that an HTTP cache still holding an older build
  // cannot slip into this one; right after a first visit that costs one 304 per file.
  ev.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((file) => new Request(file, {cache: "no-cache"})))));
});

self.addEventListener("activate", (ev) => {
  ev.waitUntil(caches.keys().then((names) => Promise.all(
    names.filter((name) => name.startsWith(PREFIX) && name !== CACHE).map((name) => caches.delete(name)))));
});

self.addEventListener("fetch", (ev) => {
  const request = ev.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  // The query is the app's command line (?scene=OrbitView), not part of a file's name.
  ev.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(request, {ignoreSearch: true}))
    .then((hit) => hit || fetch(request))
    .then(isolated));
});

function isolated(response) {
  if (response.type === "opaqueredirect" || response.status === 0 || response.headers.has("Cross-Origin-Embedder-Policy"))
    return response;
  const headers = new Headers(response.headers);
  headers.set("Cross-Origin-Opener-Policy", "same-origin");
  headers.set("Cross-Origin-Embedder-Policy", "require-corp");
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}
