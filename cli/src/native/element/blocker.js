// Describes the element that receives a click at (x, y) of `doc` instead of
// `el`, or null when `el` (or a part of it, its label) would receive it.
// Same-origin frames under the point are entered.
(function (doc, el, x, y) {
  var hit = doc.elementFromPoint(x, y);
  while (hit && (hit.tagName === 'IFRAME' || hit.tagName === 'FRAME') && hit !== el) {
    var inner = null;
    try { inner = hit.contentDocument; } catch (e) { inner = null; }
    if (!inner) break;
    var frame = hit.getBoundingClientRect();
    x -= frame.left + hit.clientLeft;
    y -= frame.top + hit.clientTop;
    hit = inner.elementFromPoint(x, y);
  }
  if (!hit || hit === el) return null;
  function up(node) {
    if (node.parentNode) return node.parentNode;
    if (node.host) return node.host;
    var root = node.getRootNode ? node.getRootNode() : null;
    return root && root.host ? root.host : null;
  }
  function within(ancestor, node) {
    for (var n = node; n; n = up(n)) if (n === ancestor) return true;
    return false;
  }
  if (within(el, hit) || within(hit, el)) return null;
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
