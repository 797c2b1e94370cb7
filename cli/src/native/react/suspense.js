(() => {
  {{PICK_RI}}
  const hook = __cvReactHook();
  const {rendererId, renderer} = __cvReactRenderer(hook, 'No React renderer attached');

  {{OPERATIONS}}

  const preview = (v) => {
    if (v === null || v === undefined) return '';
    if (typeof v === 'string') return v;
    if (typeof v !== 'object') return String(v);
    if (typeof v.preview_long === 'string') return v.preview_long;
    if (typeof v.preview_short === 'string') return v.preview_short;
    if (typeof v.value === 'string') return v.value;
    try {
      const json = JSON.stringify(v);
      if (typeof json !== 'string') return '';
      return json.length > 80 ? json.slice(0, 77) + '...' : json;
    } catch (e) {
      return '';
    }
  };
  const stack = (raw) => {
    if (!Array.isArray(raw) || raw.length === 0) return null;
    return raw.filter((f) => Array.isArray(f) && f.length >= 4).map((f) => [f[0] || '', f[1] || '', f[2] || 0, f[3] || 0]);
  };
  const location = (frames) =>
    Array.isArray(frames) && frames.length > 0 && Array.isArray(frames[0]) ? [frames[0][1] || '(unknown)', frames[0][2], frames[0][3]] : null;
  const UNKNOWN_REASONS = {1: 'production build (no debug info)', 2: 'old React version (missing tracking)',
                           3: 'thrown Promise (library using throw instead of use())'};

  const read = (boundary, value) => {
    const list = Array.isArray(value.suspendedBy) ? value.suspendedBy
      : value.suspendedBy && typeof value.suspendedBy === 'object' && Array.isArray(value.suspendedBy.data)
        ? value.suspendedBy.data : [];
    for (const entry of list) {
      if (!entry || !entry.awaited) continue;
      const awaited = entry.awaited;
      const owner = awaited.owner;
      let description = preview(awaited.description);
      if (description === '') description = preview(awaited.value);
      boundary.suspendedBy.push({
        name: awaited.name || 'unknown',
        description,
        duration: awaited.end && awaited.start ? Math.round(awaited.end - awaited.start) : 0,
        env: awaited.env || entry.env || null,
        ownerName: (owner && owner.displayName) || null,
        ownerStack: stack(owner && owner.stack ? owner.stack : awaited.stack),
        awaiterName: (entry.owner && entry.owner.displayName) || null,
        awaiterStack: stack(entry.owner && entry.owner.stack ? entry.owner.stack : entry.stack),
      });
    }
    if (value.unknownSuspenders && value.unknownSuspenders !== 0)
      boundary.unknownSuspenders = UNKNOWN_REASONS[value.unknownSuspenders] || 'unknown reason';
    if (Array.isArray(value.owners))
      for (const item of value.owners)
        if (item && item.displayName)
          boundary.owners.push({name: item.displayName, env: item.env || null, source: location(item.stack)});
    if (Array.isArray(value.stack) && value.stack.length > 0 && Array.isArray(value.stack[0]) &&
        value.stack[0].length >= 4)
      boundary.jsxSource = location(value.stack);
  };

  // The boundaries in the order their ids first appeared.
  return listing().then((listed) => {
    const boundaries = [];
    for (const node of listed.boundaries.values()) {
      if (node.parentID === 0) continue;
      const boundary = {id: node.id, parentID: node.parentID, name: node.name, isSuspended: node.isSuspended,
                        environments: node.environments, suspendedBy: [], unknownSuspenders: null, owners: [],
                        jsxSource: null};
      if (renderer.hasElementWithId(node.id)) {
        const name = renderer.getDisplayNameForElementID(node.id);
        if (name) boundary.name = name;
        const result = renderer.inspectElement(rendererId, node.id, null, true);
        if (result && result.type === 'full-data') read(boundary, result.value);
      }
      boundaries.push(boundary);
    }
    return JSON.stringify(boundaries);
  });
})()
