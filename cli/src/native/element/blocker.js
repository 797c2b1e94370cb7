// Describes the element that receives a click at (x, y), a point inside the
// viewport of `doc`, instead of `el`; null only when `el`, an element inside
// it or its label is hit there. Same-origin frames and open shadow roots
// under the point are entered; a frame whose document has nothing at the
// point (its border or padding) is what the click lands on.
(function (doc, el, x, y) {
  var hit = doc.elementFromPoint(x, y);
  if (!hit) return 'nothing';
  while (hit !== el) {
    if (hit.tagName === 'IFRAME' || hit.tagName === 'FRAME') {
      var inner = null;
      try { inner = hit.contentDocument; } catch (e) { inner = null; }
      if (!inner) break;
      var frame = hit.getBoundingClientRect();
      x -= frame.left + hit.clientLeft;
      y -= frame.top + hit.clientTop;
      var innerHit = inner.elementFromPoint(x, y);
      if (!innerHit) break;
      hit = innerHit;
    } else if (hit.shadowRoot) {
      var deeper = hit.shadowRoot.elementFromPoint(x, y);
      if (!deeper || deeper === hit) break;
      hit = deeper;
    } else {
      break;
    }
  }
  if (hit === el) return null;
  function up(node) {
    if (node.parentNode) return node.parentNode;
    var root = node.getRootNode ? node.getRootNode() : null;
    return root && root.nodeType === 11 && root.host ? root.host : null;
  }
  function within(ancestor, node) {
    for (var n = node; n; n = up(n)) if (n === ancestor) return true;
    return false;
  }
  if (within(el, hit)) return null;
  // A closed shadow tree around the element answers its host.
  for (var n = el; n; n = up(n)) if (n.nodeType === 11 && n.host === hit) return null;
  var hitLabel = hit.closest ? hit.closest('label') : null;
  if (hitLabel && (hitLabel.control === el || hitLabel.contains(el))) return null;
  var ownLabel = el.closest ? el.closest('label') : null;
  if (ownLabel && ownLabel.contains(hit)) return null;

  var text = hit.tagName.toLowerCase();
  if (hit.id) return text + '#' + hit.id;
  if (typeof hit.className === 'string' && hit.className.trim()) {
    text += '.' + hit.className.trim().split(/\s+/).slice(0, 2).join('.');
  }
  var holder = hit.parentElement ? hit.parentElement.closest('[id]') : null;
  if (holder) text += ' inside ' + holder.tagName.toLowerCase() + '#' + holder.id;
  return text;
})
