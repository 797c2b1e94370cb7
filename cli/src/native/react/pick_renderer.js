// Page helpers of the React scripts, spliced in at "{{PICK_RI}}".

// The renderer to read: the first with mounted roots that is not a server
// components renderer, else the first with roots, else the first attached.
function __cvPickReactRendererId(hook) {
  const table = hook && hook.rendererInterfaces;
  if (!table || typeof table.get !== 'function' || typeof table.keys !== 'function') return null;
  const rootCount = (id) => {
    try {
      return typeof hook.getFiberRoots === 'function' ? hook.getFiberRoots(id).size || 0 : 0;
    } catch (e) {
      return 0;
    }
  };
  const isFlight = (id) => {
    const entry = hook.renderers && typeof hook.renderers.get === 'function' ? hook.renderers.get(id) : null;
    const name = entry && entry.rendererPackageName;
    return typeof name === 'string' && name.includes('react-server-dom');
  };
  let firstSeen = null;
  let firstWithRoots = null;
  for (const id of table.keys()) {
    if (!table.get(id)) continue;
    if (firstSeen === null) firstSeen = id;
    if (rootCount(id) > 0) {
      if (firstWithRoots === null) firstWithRoots = id;
      if (!isFlight(id)) return id;
    }
  }
  return firstWithRoots !== null ? firstWithRoots : firstSeen;
}

// The global hook; throws when the page has none.
function __cvReactHook() {
  const hook = window.__REACT_DEVTOOLS_GLOBAL_HOOK__;
  if (!hook) throw new Error('React DevTools hook not installed - relaunch with --enable react-devtools');
  return hook;
}

// The picked renderer's id and interface; throws `missing` when there is none.
function __cvReactRenderer(hook, missing) {
  const rendererId = __cvPickReactRendererId(hook);
  const table = hook && hook.rendererInterfaces;
  const renderer = rendererId == null || !table || typeof table.get !== 'function' ? null : table.get(rendererId);
  if (!renderer) throw new Error(missing);
  return {rendererId, renderer};
}

// The listing the tree and Suspense scripts keep for the renderer in this
// document (operations.js), or undefined before the first.
function __cvReactListing(hook, rendererId) {
  const listings = hook && hook.__cvListings;
  return listings ? listings.get(rendererId) : undefined;
}
