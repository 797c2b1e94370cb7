// The element of the document `root` whose rendered text holds `value`
// (`exact`: is `value`, blanks at its ends aside) while no element inside it
// does: the first such in document order, or null. The text is read as the
// browser lays it out: across inline elements, each block on lines of its
// own, a <br> a line break, white space collapsed where `white-space`
// collapses it, and nothing that is not rendered (display none, visibility
// other than visible, content-visibility hidden, a closed <details> but its
// summary, form fields and embedded content). Content the page skips off
// screen (content-visibility auto) is read: it is there to scroll to. One
// walk over the document, then one search of its text.
(root, value, exact) => {
  // Elements whose content is no text of the page.
  const opaque = new Set(['input', 'textarea', 'select', 'img', 'picture', 'svg', 'math', 'video', 'audio', 'canvas',
    'iframe', 'object', 'embed']);
  const inlineDisplay = /^(inline|contents|ruby)/;
  const preserving = {pre: 'preserve', 'pre-wrap': 'preserve', 'break-spaces': 'preserve', 'pre-line': 'preserve-breaks'};
  const pieces = [];
  let length = 0;
  let lineStart = true;
  let space = false;  // a collapsible space waits for the next text on the line
  // Elements in document order: the range of their text [from, to), the index
  // just past their descendants, whether they are blocks, and how their own
  // text reads (style read at their first text: null hidden, else the
  // white-space collapse).
  const elements = [];
  const from = [];
  const to = [];
  const past = [];
  const block = [];
  const modes = [];
  let waiting = [];   // elements whose text has not begun
  const put = (text) => {
    if (space && !lineStart) {
      pieces.push(' ');
      length += 1;
    }
    space = false;
    for (const i of waiting) from[i] = length;
    waiting = [];
    pieces.push(text);
    length += text.length;
    lineStart = text.endsWith('\n');
  };
  const lineBreak = (forced) => {
    space = false;
    if (lineStart && !forced) return;
    pieces.push('\n');
    length += 1;
    lineStart = true;
  };
  const collapsed = (text) => {
    const words = text.split(/[ \t\n\r\f]+/);
    for (let k = 0; k < words.length; k++) {
      if (k > 0) space = true;
      if (words[k]) put(words[k]);
    }
  };
  const mode = (i) => {
    if (modes[i] === undefined) {
      const style = getComputedStyle(elements[i]);
      modes[i] = style.visibility !== 'visible' ? null
        : style.whiteSpaceCollapse || preserving[style.whiteSpace] || 'collapse';
    }
    return modes[i];
  };
  const readText = (text, i) => {
    const how = text && mode(i);
    if (!how) return;
    if (how === 'collapse') return collapsed(text);
    if (how !== 'preserve-breaks') return put(text);
    const lines = text.split('\n');
    for (let k = 0; k < lines.length; k++) {
      if (k > 0) lineBreak(true);
      collapsed(lines[k]);
      space = false;
    }
  };

  // The walk: an element enters (its display read, its children stacked) and
  // leaves (an index on the stack).
  const open = [];
  const stack = root.documentElement ? [root.documentElement] : [];
  while (stack.length) {
    const node = stack.pop();
    if (typeof node === 'number') {
      const i = open.pop();
      to[i] = length;
      past[i] = elements.length;
      if (from[i] === -1) {
        from[i] = length;
        waiting.pop();
      }
      if (block[i]) lineBreak(false);
      continue;
    }
    if (node.nodeType === 3) {  // text
      if (open.length) readText(node.data, open[open.length - 1]);
      continue;
    }
    if (node.nodeType !== 1) continue;  // not an element
    const style = getComputedStyle(node);
    const display = style.display;
    if (display === 'none') continue;
    const tag = node.localName;
    if (tag === 'br') {
      lineBreak(true);
      continue;
    }
    const i = elements.length;
    const isBlock = !inlineDisplay.test(display);
    elements.push(node);
    from.push(-1);
    to.push(0);
    past.push(0);
    block.push(isBlock);
    modes.push(undefined);
    waiting.push(i);
    open.push(i);
    if (isBlock) lineBreak(false);
    stack.push(i);
    // Only boxes that contain their content can hide it.
    if (opaque.has(tag) || (isBlock && style.contentVisibility === 'hidden')) continue;
    let kids = node.childNodes;
    if (tag === 'details' && !node.open) {
      const summary = node.querySelector(':scope > summary');
      kids = summary ? [summary] : [];
    }
    for (let k = kids.length - 1; k >= 0; k--) stack.push(kids[k]);
  }
  if (!elements.length) return null;
  const text = pieces.join('');

  // Whether element i holds the value: the first occurrence at or after its
  // start ends within it.
  const at = [];
  if (value && !exact)
    for (let p = text.indexOf(value); p !== -1; p = text.indexOf(value, p + 1)) at.push(p);
  const holds = (i) => {
    if (!value) return true;
    let lo = 0;
    let hi = at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at[mid] < from[i]) lo = mid + 1;
      else hi = mid;
    }
    return lo < at.length && at[lo] + value.length <= to[i];
  };
  const blank = /\s/;
  const is = (i) => {
    let start = from[i];
    let end = to[i];
    if (end - start < value.length) return false;
    while (start < end && blank.test(text[start])) start++;
    while (end > start && blank.test(text[end - 1])) end--;
    return end - start === value.length && text.startsWith(value, start);
  };
  const matches = exact ? is : holds;

  // The first element that matches (every holder lies inside the root, an
  // exact match anywhere), then down through its first matching child for as
  // long as one matches.
  let pick = exact ? elements.findIndex((element, i) => is(i)) : holds(0) ? 0 : -1;
  if (pick === -1) return null;
  for (;;) {
    let next = -1;
    for (let c = pick + 1; c < past[pick]; c = past[c])
      if (matches(c)) {
        next = c;
        break;
      }
    if (next === -1) return elements[pick];
    pick = next;
  }
}
