(() => {
  {{PICK_RI}}
  const id = {{ID}};
  // a missing hook is a missing renderer here
  const hook = window.__REACT_DEVTOOLS_GLOBAL_HOOK__;
  const {rendererId, renderer} = __cvReactRenderer(hook, 'No React renderer attached');
  // Ids are those of a listing of this document, for as long as their
  // components are mounted.
  const listed = __cvReactListing(hook, rendererId);
  if (!listed || !listed.nodes.has(id) || !renderer.hasElementWithId(id)) {
    if (listed && !listed.nodes.has(id) && id >= listed.first && id <= listed.last)
      throw new Error('element ' + id + ' is no longer mounted (its component was unmounted) - ' +
                      'use the ids of a new `react tree`');
    throw new Error('element ' + id + ' not found (page reloaded?)');
  }
  const result = renderer.inspectElement(rendererId, id, null, true);
  if (!result || result.type !== 'full-data') throw new Error('inspect failed: ' + (result ? result.type : result));
  const value = result.value;

  const preview = (v) => {
    if (v === null) return 'null';
    if (v === undefined) return 'undefined';
    if (typeof v !== 'object') return JSON.stringify(v);
    if (v.type === 'undefined') return 'undefined';
    if (v.preview_long) return v.preview_long;
    if (v.preview_short) return v.preview_short;
    if (Array.isArray(v)) return '[' + v.map(preview).join(', ') + ']';
    return '{' + Object.entries(v).map(([name, item]) => name + ': ' + preview(item)).join(', ') + '}';
  };
  const hookLine = (h) =>
    (h.id !== null && h.id !== undefined ? '[' + h.id + '] ' : '') + h.name + ': ' + preview(h.value) +
    (Array.isArray(h.subHooks) && h.subHooks.length > 0 ? ' (' + h.subHooks.length + ' sub)' : '');

  const lines = [renderer.getDisplayNameForElementID(id) + ' #' + id];
  if (value.key !== null && value.key !== undefined) lines.push('key: ' + JSON.stringify(value.key));
  for (const label of ['props', 'hooks', 'state', 'context']) {
    const member = value[label];
    const content = member && typeof member === 'object' && member.data ? member.data : member;
    if (!content || typeof content !== 'object') continue;
    if (Array.isArray(content)) {
      if (content.length === 0) continue;
      lines.push(label + ':');
      for (const item of content) lines.push('  ' + hookLine(item));
    } else {
      const entries = Object.entries(content);
      if (entries.length === 0) continue;
      lines.push(label + ':');
      for (const [name, item] of entries) lines.push('  ' + name + ': ' + preview(item));
    }
  }
  if (Array.isArray(value.owners) && value.owners.length > 0)
    lines.push('rendered by: ' + value.owners.map((owner) => owner.displayName).join(' > '));
  const source = Array.isArray(value.source)
    ? [1, 2, 3].map((i) => (value.source[i] === undefined ? null : value.source[i]))
    : null;
  return JSON.stringify({text: lines.join('\n'), source});
})()
