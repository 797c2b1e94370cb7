// The snapshot's tree computed from the document, in one of two modes. The
// interactive mode gives the nodes the browser's accessibility tree would
// give a reference (an interactive role, a content role with a name, or an
// element the cursor scan marked); the full mode gives every node of that
// tree but its inline text boxes: the text runs, the parts the browser adds
// (list markers, a drop-down's popup, a text field's editor) and the ignored
// nodes, as placeholders with an empty role, since they count among their
// parent's children. Both nest the records as that tree does and list them
// in the order its export lists its nodes (level by level). Each record is
// [child records, role, name, value, states, level, checked], the role an
// index into `roles`, the fields after it that hold their default ('' or 0)
// at the end left out; states packs expanded, selected, disabled and
// required, each 0 (none), 1 (false) or 2 (true), in base 3. Record 0 is the
// document. The script runs in a world of its own, where it keeps the
// backend node id of each element it has given a reference before
// (page_tree_learn.js fills that table); `ids` lists them by record, 0 where
// none is known, and every other element of a record that can get a
// reference is marked with `marker` = `token` ":" its record index;
// `cursor` pairs each record of a cursor scan's element with the index its
// mark carries. Where none or few are marked, `nodes` counts the
// document's nodes as the browser's document search does: a count that
// equals the search's leaves no closed shadow root for the document
// snapshot to show, and `fresh` lists the records of the few marked
// elements, which stay in the world's `__cvTreeFresh`; each listens in this
// world to an event of the type `token` ":" its record index, which the
// browser's listing of the world's listeners names with its backend node id
// (page_tree_learn.js removes them, or else the next walk). `asked` lists
// the records whose names the caller asks of the browser: those the walk
// declines to compute (an empty one is a decline where the node stands
// only by its name); `grafts` the records that stand in for a subtree the
// caller reads from the browser (visit tells how). The world also keeps the
// computed styles the walks read: with `held` (the page has recalculated no
// style and laid nothing out since the walks that read them, by the
// caller's count) and no change to the document seen since, this walk takes
// them again and says so with `held`. The answer comes as the text of {roles: [...], records: [...],
// ids: [...], cursor: [[record, mark], ...], nodes, fresh, asked, grafts,
// held}.
//
// It models a plain subset exactly and declines the rest: a name it cannot
// compute is asked, a block it cannot model grafted, and on anything else
// it does not know to the letter it answers {unsupported: why} and marks
// nothing, and the caller reads the browser's own tree instead. It is
// called with may_author_set.js as `mayAuthorSet`, with its rules
// (page_tree_rules.js) as `rules`, with the backend node
// ids of the elements that listen to a mouse button (which no script can
// tell) as `listeningIds`: the browser's tree keeps each as a node. Those
// of them whose ids the world may not know come as objects (`listening`),
// their ids in the same order as `resolvedIds`, and the world keeps them.
(function walkTree(marker, token, cursorMarker, cursorToken, full, held, mayAuthorSet, rules, listening,
                   resolvedIds, listeningIds) {
  function Unsupported(why) { this.why = why; }
  function no(why) { throw new Unsupported(why); }
  var known = globalThis.__cvTreeIds || (globalThis.__cvTreeIds = new WeakMap());
  if (listening && resolvedIds && resolvedIds.length === listening.length)
    for (var k = 0; k < listening.length; k++) known.set(listening[k], resolvedIds[k]);
  function set(words) {
    var s = Object.create(null);
    for (var i = 0; i < words.length; i++) s[words[i]] = true;
    return s;
  }
  // The rules it applies (page_tree_rules.js tells each).
  var pageDeclines = set(rules.pageDeclines);
  var interactive = set(rules.interactive);
  var content = set(rules.content);
  var plainRoles = set(rules.plainRoles);
  var nameFromContent = set(rules.nameFromContent);
  var focusNamed = set(rules.focusNamed);
  var cursorRoles = set(rules.cursorRoles);
  var labelled = set(rules.labelled);
  var tagRoles = rules.tagRoles;
  var scopedRoles = rules.scopedRoles;
  var sectionTags = set(rules.sectionTags);
  var sectionRoles = set(rules.sectionRoles);
  var inputRoles = rules.inputRoles;
  var skipped = set(rules.skipped);
  var transforms = set(rules.transforms);
  var spacings = rules.spacings;
  var fullTags = set(rules.fullTags);
  var fullInputs = set(rules.fullInputs);
  var fields = set(rules.fields);
  var plainAttributes = set(rules.plainAttributes);
  // A name no attribute of HTML's or ARIA's has (a script's own, a
  // page's data, a tag's text left in one: "<label") means nothing, and
  // neither does a hint that no node reads.
  var htmlAttributes = set(rules.htmlAttributes), hintAttributes = set(rules.hintAttributes);
  function meansNothing(name) {
    return !!hintAttributes[name] || !htmlAttributes[name] && !/^aria-[a-z]+$/.test(name);
  }
  var ownAttributes = {};
  for (var owner in rules.ownAttributes) ownAttributes[owner] = set(rules.ownAttributes[owner]);
  // Whether an attribute of one element changes no node in itself: one of
  // the element's own, or an event handler's (a mouse button's makes a node
  // of its element, as any listener of one does, `listeningIds`).
  function ownAttribute(el, name) {
    var own = ownAttributes[el.localName];
    return !!own && own[name] === true || /^on[a-z]+$/.test(name) && name in el;
  }
  // Whether an attribute is one the element's explicit role takes that
  // changes no node but its states.
  var roleAttributes = {};
  for (var taker in rules.roleAttributes) roleAttributes[taker] = set(rules.roleAttributes[taker]);
  function roleAttribute(el, name) {
    var own = roleAttributes[(el.getAttribute('role') || '').trim().toLowerCase()];
    return !!own && own[name] === true;
  }
  var roleAliases = rules.roleAliases;
  var textRoles = set(rules.textRoles);
  var displays = rules.displays;
  var markers = rules.markers;
  var imageMarker = rules.imageMarker;
  var alphabets = rules.alphabets;
  var records = [];
  var elements = [];  // the element each record marks, or null
  // The records whose names the browser gives: each keeps its element, and
  // its name is taken for one that is not empty.
  var asked = new Set();
  var depths = [];  // of each record's node in the browser's tree
  var lines = new Map();  // text node -> its text as laid out ('': no node)
  var collapsed = new Set();  // the blocks whose lines are in `lines`

  function push(parent, role, name, value, states, level, checked, el, depth) {
    records.push([parent, role, name, value, states, level, checked]);
    elements.push(el);
    depths.push(depth);
    return records.length - 1;
  }
  function part(parent, role, name, depth) { return push(parent, role, name, '', 0, 0, '', null, depth); }
  function placeholder(parent, depth) { return part(parent, '', '', depth); }
  var win = document.defaultView;

  // A computed style whose values are read once each: a live declaration's
  // properties are slow to read, and its named accessors are the fastest.
  // Its kind is made once for all the walks of this function, so that the
  // reads of each walk meet styles of the one shape the earlier ones met.
  var Computed = walkTree.Computed || (walkTree.Computed = (function () {
    var readers = {
      display: function (cs) { return cs.display; }, visibility: function (cs) { return cs.visibility; },
      contentVisibility: function (cs) { return cs.contentVisibility; }, float: function (cs) { return cs.float; },
      position: function (cs) { return cs.position; }, overflow: function (cs) { return cs.overflow; },
      overflowX: function (cs) { return cs.overflowX; }, overflowY: function (cs) { return cs.overflowY; },
      whiteSpace: function (cs) { return cs.whiteSpace; }, textTransform: function (cs) { return cs.textTransform; },
      listStylePosition: function (cs) { return cs.listStylePosition; },
      listStyleImage: function (cs) { return cs.listStyleImage; },
      listStyleType: function (cs) { return cs.listStyleType; }, content: function (cs) { return cs.content; },
      backgroundColor: function (cs) { return cs.backgroundColor; },
      borderSpacing: function (cs) { return cs.borderSpacing; },
      borderCollapse: function (cs) { return cs.borderCollapse; },
      emptyCells: function (cs) { return cs.emptyCells; },
      borderTopWidth: function (cs) { return cs.borderTopWidth; },
      borderRightWidth: function (cs) { return cs.borderRightWidth; },
      borderBottomWidth: function (cs) { return cs.borderBottomWidth; },
      borderLeftWidth: function (cs) { return cs.borderLeftWidth; },
      borderTopStyle: function (cs) { return cs.borderTopStyle; },
      borderRightStyle: function (cs) { return cs.borderRightStyle; },
      borderBottomStyle: function (cs) { return cs.borderBottomStyle; },
      borderLeftStyle: function (cs) { return cs.borderLeftStyle; },
      direction: function (cs) { return cs.direction; }, writingMode: function (cs) { return cs.writingMode; }
    };
    var names = Object.keys(readers);
    function Computed(cs) {
      this.cs = cs;
      this.read = new Array(names.length);  // by the index of the name
    }
    names.forEach(function (name, i) {
      var read = readers[name];
      Object.defineProperty(Computed.prototype, name, {
        get: function () {
          var v = this.read[i];
          return v !== undefined ? v : (this.read[i] = read(this.cs));
        }
      });
    });
    return Computed;
  })());
  // The styles of the last walks, taken again where the page may have
  // changed none. A style changes with a recalculation, which the
  // caller counts, but for an element outside the laid-out tree (in a
  // subtree not displayed), whose style the browser computes apart: only
  // a change to the document can change that, and an observer sees it.
  // Our own marks change nothing; where the page changes something, the
  // observer lets go until the next walk.
  var seen = walkTree.changes || (walkTree.changes = (function () {
    var ours = Object.create(null);
    ours[marker] = ours[cursorMarker] = true;
    var changes = {changed: true, observer: null, watch: watch};
    function note(list) {
      for (var i = 0; i < list.length && !changes.changed; i++) {
        if (list[i].type === 'attributes' && ours[list[i].attributeName]) continue;
        changes.changed = true;
        changes.observer.disconnect();
      }
    }
    function watch() {
      if (changes.observer) note(changes.observer.takeRecords());
      var changed = changes.changed;
      changes.changed = false;
      if (!changes.observer) changes.observer = new MutationObserver(note);
      changes.observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
      return changed;
    }
    return changes;
  })());
  var reused = !seen.watch() && held && !!walkTree.styles;
  if (reused) void document.documentElement.offsetHeight;  // what is pending is recalculated, and counted
  var computed = reused ? walkTree.styles : (walkTree.styles = new Map());
  // What the last walk of each mode that took the document laid out (its
  // lines, the blocks it collapsed them in, the elements it found laid
  // out, the generated boxes it found) holds as long as those styles do.
  var layouts = reused && walkTree.layouts || (walkTree.layouts = {});
  var layout = layouts[full];
  layouts[full] = null;
  if (layout) {
    lines = layout.lines;
    collapsed = layout.collapsed;
  }

  // Where the page styles nothing that shapes the tree, each element has
  // the browser's own style for its tag, known here: none is computed.
  var plain = false;
  var plainStyles = Object.create(null);
  function style(el) {
    if (!plain) {
      var cs = computed.get(el);
      if (!cs) computed.set(el, cs = new Computed(win.getComputedStyle(el)));
      return cs;
    }
    var tag = el.localName;
    if (tag === 'input' && el.type === 'hidden') tag = 'input hidden';
    return plainStyles[tag] || (plainStyles[tag] = {
      display: tag === 'input hidden' ? 'none' : displays[tag] || (custom(el) ? 'inline' : 'block'), visibility: 'visible',
      contentVisibility: 'visible', float: 'none', position: 'static', whiteSpace: tag === 'select' ? 'pre' : 'normal',
      textTransform: 'none', overflow: 'visible', overflowX: 'visible', overflowY: 'visible', listStylePosition: 'outside',
      listStyleImage: 'none'
    });
  }
  // The marker type of a list item: the browser's own nests disc, circle, square.
  function listStyleType(li, cs) {
    if (!plain) return cs.listStyleType;
    if (li.hasAttribute('type') || li.parentElement.hasAttribute('type')) no('list type');
    if (li.parentElement.localName === 'ol') return 'decimal';
    var outer = listLevel(li) - 1;
    return outer === 0 ? 'disc' : outer === 1 ? 'circle' : 'square';
  }
  // Only a `content` declaration of the page's makes a ::before or ::after
  // box (of the browser's own sheet, only `q` has one, and the walk knows
  // no `q`): where none may be set, no style is computed to look; where one
  // may, only for the elements its rules may match, and each `q` (which then
  // declines as generated content).
  var generating = null;  // a selector of those elements, or '' for none
  function mayGenerate(el) {
    if (generating === null) {
      generating = plain ? '' : mayAuthorSet('content', null, true);
      if (generating !== '') generating = (generating || '*') + ', q';
    }
    return generating !== '' && el.matches(generating);
  }
  // The styles of an element's ::before and ::after boxes that have content
  // (the lines laid out key their strings by them). A box out of the flow
  // of white space alone, on an element not laid out inline, is no part of
  // the tree nor of the line (a page's background layer).
  var generated = layout ? layout.generated : new Map();
  function generatedBoxes(el) {
    var boxes = generated.get(el);
    if (boxes) return boxes;
    boxes = [];
    if (mayGenerate(el)) {
      for (var p = 0; p < 2; p++) {
        var ps = new Computed(win.getComputedStyle(el, p ? '::after' : '::before'));
        ps.after = p === 1;
        if (ps.content === 'none' || ps.content === 'normal') continue;
        if (outOfTheFlow(ps) && /^"[ \t\n\r\f]*"$/.test(ps.content) && style(el).display !== 'inline') continue;
        boxes.push(ps);
      }
    }
    generated.set(el, boxes);
    return boxes;
  }
  // Whether an inline element has generated boxes laid out: the tree keeps it.
  function shownBoxes(el) {
    return generatedBoxes(el).some(function (ps) { return ps.display !== 'none'; });
  }
  function hasPseudoContent(el) { return generatedBoxes(el).length > 0; }
  // A closed shadow root that holds nothing hides its host's children from
  // the laid-out tree, and neither the walk nor the document snapshot sees
  // it: an element outside that tree has no computed display (read for
  // each element the walk visits, unless the page is plain), a text no
  // boxes, so the rendered text of a host (laid out and visible, as each
  // element asked here is) that holds only texts is empty.
  var hosts = set(rules.hosts);
  var laidOut = layout ? layout.laidOut : new Set();  // the elements found laid out
  function checkChildrenLaidOut(el) {
    if (!hosts[el.localName] && !custom(el) || laidOut.has(el)) return;
    var child = el.firstElementChild;
    if (child) {
      if (plain && win.getComputedStyle(child).display === '') no('not laid out');
    } else {
      for (var n = el.firstChild; n; n = n.nextSibling) {
        if (n.nodeType !== 3 || !/[^ \t\n\r\f]/.test(n.data)) continue;
        if (!el.innerText) no('text not laid out');
        break;
      }
    }
    laidOut.add(el);  // after the checks: one declined in a name is made again in the tree
  }
  // Of a hidden element and all it holds, each list item with a marker
  // and each element with generated boxes laid out is kept as an ignored
  // node, and so is its marker or each of its boxes below it; the rest is
  // left out. A table keeps its parts (not modelled).
  function keptOfHidden(el, parent, depth) {
    (function visitHidden(e, bearer) {
      var cs = style(e);
      if (cs.display === 'none') return;
      if (e.localName === 'table' || /^table/.test(cs.display)) no('hidden table');
      var boxes = generatedBoxes(e).filter(function (ps) { return ps.display !== 'none'; });
      var marker = e.localName === 'li' && cs.display === 'list-item' ? markerText(e, cs) : null;
      if (marker === imageMarker) no('hidden marker image');
      var kept = boxes.length + (marker === null ? 0 : 1);
      if (kept) {
        if (bearer || boxes.length && marker !== null || cs.display === 'contents' || outOfTheFlow(cs))
          no('hidden generated content');
        var at = placeholder(parent, depth);
        for (var b = 0; b < kept; b++) placeholder(at, depth);
      }
      for (var n = e.firstElementChild; n; n = n.nextElementSibling)
        if (!skipped[n.localName]) visitHidden(n, bearer || kept > 0);
    })(el, false);
  }
  // Hidden with all it holds, unless a part of it is shown again.
  function hiddenWhole(el, why) {
    var inside = el.getElementsByTagName('*');
    for (var k = 0; k < inside.length; k++) if (style(inside[k]).visibility === 'visible') no(why);
  }
  // The attributes looked for on an element: in the interactive mode, which
  // looks at every element, only where the document has any (a slow search,
  // which the full mode's few looks do not repay). An element's own labels
  // are asked with its name (`named`); in another's name they decline.
  var declinedGlobals = rules.declinedGlobals;
  var askedLabels = set(rules.askedLabels);
  var globals = null;
  function checkGlobal(el, named) {
    if (globals === null) globals = full || !!document.querySelector(
      declinedGlobals.map(function (name) { return '[*|' + name + ']'; }).join(', ') + ', slot');
    if (globals) {
      for (var g = 0; g < declinedGlobals.length; g++) {
        var name = declinedGlobals[g];
        if (el.hasAttribute(name) && !(named && askedLabels[name])) no(name);
      }
      if (el.tagName === 'SLOT') no('slot');
    }
  }
  // An autonomous custom element (a hyphen in its name) is mapped and laid
  // out as the plain element of its display: a span in a line, a div as a
  // block. Its shadow root, open or closed, is declined where it is met.
  var customTags = rules.customTags;
  function custom(el) { return el.localName.indexOf('-') >= 0 && el.namespaceURI === 'http://www.w3.org/1999/xhtml'; }
  function modelledTag(el) {
    if (!custom(el)) return el.localName;
    var tag = customTags[style(el).display];
    if (!tag) no('custom element');
    return tag;
  }
  // Text the browser gives as written: no white space but single inner
  // spaces and no-break spaces, no control or format characters (a name
  // from content keeps the spaces that never collapse as well).
  var oddChar = /(?![ \u00a0])[\p{C}\p{Z}]/u;
  var oddInName = /(?![ \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000])[\p{C}\p{Z}]/u;
  // What a value or an option's text may not hold to be taken as written:
  // any white space but the plain space, control and format characters.
  var plainText = /(?! )[\p{C}\p{Z}]/u;
  function asWritten(s, why, odd) {
    if ((odd || oddChar).test(s) || /^ | $|  /.test(s)) no(why);
    return s;
  }
  // Text a line lays out as this walk does: no format or line separator
  // characters; spaces that never collapse, control characters but line
  // and page breaks (the C1 ones a page of UTF-8 read as Latin-1 holds), a
  // soft hyphen and characters of private use (an icon font's) stay as
  // written (printable ASCII holds none of them, which is quicker to tell).
  var strangeText = new RegExp('(?![ \\t\\n\\u00a0\\u00ad\\u1680\\u2000-\\u200a\\u202f\\u205f\\u3000' +
      '\\u0001-\\u0008\\u000e-\\u001f\\u007f-\\u009f\\ue000-\\uf8ff])[\\p{C}\\p{Z}]', 'u');
  var notAscii = /[^\t\n\x20-\x7e]/;
  function collapse(s) { return s.replace(/[ \t\n\r\f]+/g, ' '); }
  function trim(s) { return s.replace(/^[ \t\n\r\f]+|[ \t\n\r\f]+$/g, ''); }

  // A text as its element's `text-transform` shows it (the tree holds the
  // text shown): upper or lower case of ASCII text, beside characters of no
  // case (a no-break space, a bullet), in a language that cases it as
  // English does.
  function transformed(t, cs, el) {
    if (cs.textTransform === 'none') return t;
    if (!transforms[cs.textTransform]) no('text-transform ' + cs.textTransform);
    var other = t.replace(/[\x00-\x7f]+/g, '');
    if (other && (other.toUpperCase() !== other || other.toLowerCase() !== other)) no('text-transform of non-ASCII text');
    var language = el.closest('[lang]');
    if (language && /^(tr|az|crh|tt|ba)(-|$)/i.test(language.getAttribute('lang')))
      no('text-transform in ' + language.getAttribute('lang'));
    return cs.textTransform === 'uppercase' ? t.toUpperCase() : t.toLowerCase();
  }

  // Elements whose text a name takes, laid out inline or as blocks.
  var inlineParts = set(rules.inlineParts);
  var blockParts = set(rules.blockParts);
  var noteLinks = set(rules.noteLinks);

  // A name's parts that stand apart from their neighbours' text (images:
  // \0, blocks: \u0002, line break opportunities: \u0004) are joined by a
  // space, where no collapsible white space is at the join already (a
  // no-break space is none).
  function apart(s) {
    return s.replace(/[\0\u0002\u0004]+/g, function (m, at) {
      return at && at + m.length < s.length && !/[ \t\n\r\f]/.test(s.charAt(at - 1) + s.charAt(at + m.length)) ?
        ' ' : '';
    });
  }

  // A generated box's content of one plain string, null for other content.
  function contentString(ps) {
    var m = /^"([^"\\]*)"$/.exec(ps.content);
    return m ? m[1] : null;
  }
  // A generated box's string: content of one string only, or of a line
  // feed laid out as written.
  function generatedString(ps) {
    if (ps.content === '"\\a "' && spacings[ps.whiteSpace]) return '\n';
    var text = contentString(ps);
    if (text === null) no('generated content');
    return text;
  }
  // The text a generated box adds to its element's name: a string, as
  // a line's text where the box is inline, apart where it is a block;
  // hidden, nothing.
  function generatedText(ps, edge) {
    if (ps.display === 'none' || ps.visibility !== 'visible') return '';
    var text = contentString(ps);
    if (text === null || edge.test(text)) no('generated content');
    if (!text || ps.display === 'inline') return text;
    if (ps.display !== 'block') no('generated content laid out as ' + ps.display);
    return '\u0002' + text + '\u0002';
  }

  // White space alone that opens an element right after a text's end
  // space: kept as a text of the tree, and in a name, where that text
  // wraps or the element starts a line with a text (true), collapsed where
  // the text lies in one line and the element's goes on that line
  // (false); null where the white space is no such one. Other cases
  // decline.
  function openingSpace(text) {
    if (text.previousSibling || /[^ \t\n\r\f]/.test(text.data)) return null;
    // The elements it opens, out to the first with a node before it.
    var at = text.parentNode;
    while (at.nodeType === 1 && !at.previousSibling && at.parentNode && style(at).display === 'inline')
      at = at.parentNode;
    var before = at.previousSibling;
    if (!before || before.nodeType !== 3 || !/[ \t\n]$/.test(before.data) || !/[^ \t\n\r\f]/.test(before.data))
      return null;
    if (style(at.parentNode).whiteSpace !== 'normal') no('space opening an element');
    for (var up = text.parentNode; up !== at.parentNode; up = up.parentNode) {
      var cs = style(up);
      if (cs.display !== 'inline' || cs.whiteSpace !== 'normal' || generatedBoxes(up).length || outOfTheFlow(cs))
        no('space opening an element');
    }
    // The text that follows, in elements it opens in turn.
    var next = text.nextSibling;
    while (next && next.nodeType === 1 && !skipped[next.localName] && !atomic[next.localName] &&
        !generatedBoxes(next).length) {
      var ns = style(next);
      if (ns.display !== 'inline' || outOfTheFlow(ns) || ns.whiteSpace !== 'normal') break;
      next = next.firstChild;
    }
    var first = next && next.nodeType === 3 ? next.data.search(/[^ \t\n\r\f]/) : -1;
    if (first < 0) no('space opening an element');
    var range = document.createRange();
    range.selectNodeContents(before);
    var own = range.getClientRects();
    range.setStart(next, first);
    range.setEnd(next, first + 1);
    var then = range.getClientRects();
    if (!own.length || then.length !== 1) no('space opening an element');
    var end = own[own.length - 1], start = then[0];
    if (own.length > 1) {
      if (end.top >= own[0].bottom) return true;
      no('space opening an element');
    }
    if (start.top >= end.bottom && start.left < end.right) return true;
    if (start.top < end.bottom && start.bottom > end.top && start.left >= end.right - 1) return false;
    no('space opening an element');
  }

  // Text of an element's content as its name (with the joins `apart`
  // makes, kept spaces: \u0001, a space opening an element: \u0003, and
  // white space the tree leaves out: \u0005),
  // or a decline. The browser reads no more than 100 nodes of its tree
  // into a name (texts, line breaks, emphasis, ...; not the ignored ones):
  // `nameParts` counts the texts and elements of the name being read, and
  // a name of more than 100 declines.
  var nameParts = {nodes: 0};
  function contentText(el) {
    checkChildrenLaidOut(el);
    var out = '', boxes = generatedBoxes(el), after = '';
    for (var b = 0; b < boxes.length; b++) {
      if (boxes[b].after) after = generatedText(boxes[b], /[ \t\n\r\f]$/);
      else out = generatedText(boxes[b], /^[ \t\n\r\f]/);
    }
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if ((n.nodeType === 1 || n.nodeType === 3) && ++nameParts.nodes > 100) no('name of many parts');
      if (n.nodeType === 3) {
        var st = style(el);
        // White space alone the tree leaves out gives nothing, nor lets the
        // white space after it count.
        var opening = openingSpace(n);
        var t = opening ? '\u0003' : opening === null && !spacings[st.whiteSpace] && n.data &&
            !/[^ \t\n\r\f]/.test(n.data) && spaceIgnored(n) ? '\u0005' : n.data;
        // White space laid out as written is kept.
        if (spacings[st.whiteSpace]) {
          t = t.replace(/[ \t\n\r\f]/g, '\u0001');
        } else if (st.whiteSpace !== 'normal' && st.whiteSpace !== 'nowrap') {
          no('white-space ' + st.whiteSpace);
        }
        out += transformed(t, st, el);
      } else if (n.nodeType === 1) {
        var tag = n.localName;
        if (skipped[tag]) continue;
        checkGlobal(n);
        if (n.shadowRoot) no('shadow root in a name');
        var cs = style(n);
        if (cs.display === 'none') continue;
        if (tag === 'br' && cs.display === 'inline' && !n.hasAttributes()) {
          out += '\u0001';
          continue;
        }
        if (cs.visibility !== 'visible') {
          hiddenWhole(n, 'visibility in a name');
          continue;
        }
        // Hidden from the tree, it gives the name nothing; a space beside it
        // the line keeps, and so may the name at its ends (not modelled).
        if (n.getAttribute('aria-hidden') === 'true') {
          if (/[ \t\n\r\f]/.test(besideInLine(n, true) + besideInLine(n, false))) no('aria-hidden beside a space');
          continue;
        }
        // A footnote's link gives its text, as a link does.
        if (n.hasAttribute('role') && !(tag === 'a' && noteLinks[n.getAttribute('role')]) ||
            n.hasAttribute('aria-label'))
          no('named part');
        // A line break opportunity parts its neighbours' texts as an empty
        // block does; of white space alone, the browser's name keeps spaces.
        if (tag === 'wbr') {
          if (!wordBreakInLine(n, cs)) no('part wbr');
          out += '\u0004\u0004';
          continue;
        }
        // An image's text and a block's stand apart from their neighbours'.
        if (tag === 'img') {
          var alt = n.getAttribute('alt');
          if (alt) {
            out += '\0' + asWritten(alt, 'image text') + '\0';
            continue;
          }
          // Without a text, it stands apart all the same; the line keeps a
          // space beside it, which a name keeps too at its ends (not
          // modelled), and a title names it.
          var then = n.nextSibling;
          if (n.hasAttribute('title') || /[ \t\n\r\f]$/.test(out) ||
              then && (then.nodeType !== 3 || /^[ \t\n\r\f]/.test(then.data)))
            no('image without text in a name');
          out += '\0\0';
          continue;
        }
        // A rule gives a name nothing and parts its neighbours' texts as an
        // empty block does.
        if (tag === 'hr') {
          if (cs.display !== 'block') no('part hr');
          out += '\u0002\u0002';
          continue;
        }
        // A quote gives a name nothing: laid out as a block, it parts its
        // neighbours' texts as an empty block does.
        if (tag === 'blockquote') {
          if (cs.display === 'block') out += '\u0002\u0002';
          else if (cs.display !== 'inline') no('part blockquote');
          continue;
        }
        // An inline block is a block of its own as well, and so is each part
        // of a table of layout.
        var boxed = inlineBlock(n, cs) || layoutTablePart(n, tag, cs);
        var block = cs.display === 'block' || tag === 'li' && cs.display === 'list-item' || boxed;
        if (block ? !blockParts[tag] && !boxed : cs.display !== 'inline' || !inlineParts[tag]) no('part ' + tag);
        if (tag === 'a') {
          var names = n.getAttributeNames();
          for (var a = 0; a < names.length; a++)
            if (!/^(href|class|id|name|title|rel|target|accesskey|role)$/.test(names[a]) && !meansNothing(names[a]))
              no('attributes of a link in a name');
        }
        var inner = contentText(n);
        // A title stands in for no text.
        if (n.hasAttribute('title') && !trim(inner)) no('named part');
        // A line break alone in a block: the browser was seen to drop it at a
        // name's end.
        if (block && /^[ \t\n\r\f]*\u0001[ \t\n\r\f]*$/.test(inner)) no('line break alone in a block in a name');
        if (block) {
          out += '\u0002' + inner + '\u0002';
        } else {
          // The boxes in an inline part that is a node of the tree join its
          // own text only: an image or a line break opportunity at its end
          // none outside it.
          if (/^\u0002|\u0002$/.test(inner)) no('block at the end of an inline part');
          if (/^[\0\u0004]|[\0\u0004]$/.test(inner) && levels(n, tag, implicitRole(n, tag), cs))
            inner = inner.replace(/^[\0\u0004]+|[\0\u0004]+$/g, '');
          out += inner;
        }
      }
    }
    return out + after;
  }

  // The character beside a node in its line, before or after it ('' at a
  // block's edge).
  function besideInLine(node, before) {
    var step = before ? 'previousSibling' : 'nextSibling';
    for (var at = node; at.parentNode && at.parentNode.nodeType === 1; at = at.parentNode) {
      for (var n = at[step]; n; n = n[step]) {
        var t = n.nodeType === 3 ? n.data : n.nodeType === 1 && !skipped[n.localName] ? n.textContent : '';
        if (t) return t.charAt(before ? t.length - 1 : 0);
      }
      if (style(at.parentNode).display !== 'inline') break;
    }
    return '';
  }

  // A name from content text: white space collapsed, and trimmed but
  // where a space is kept (a line break's, or one laid out as written):
  // a run that holds one is one space.
  function nameText(s) {
    if (s.charAt(0) === '\u0003') no('space opening an element');
    s = s.replace(/\u0005[ \t\n\r\f]*/g, '').replace(/\u0003/g, ' ');
    var parts = trim(collapse(apart(s))).split(/[ \u0001]*\u0001[ \u0001]*/);
    if (parts.length > 1 && !parts.join('')) no('name of spaces');
    return parts.map(function (p) { return asWritten(p, 'name characters', oddInName); }).join(' ');
  }

  // label[for] by the id it names, read once.
  var labelsFor = null;
  function labelsOf(el) {
    if (!labelsFor) {
      labelsFor = Object.create(null);
      var all = document.querySelectorAll('label[for]');
      for (var i = 0; i < all.length; i++) {
        var id = all[i].htmlFor;
        (labelsFor[id] || (labelsFor[id] = [])).push(all[i]);
      }
    }
    var found = [];
    var byFor = el.id ? labelsFor[el.id] : null;
    if (byFor) for (var i = 0; i < byFor.length; i++) if (byFor[i].control === el) found.push(byFor[i]);
    var around = el.parentElement && el.parentElement.closest('label');
    if (around && !around.hasAttribute('for') && around.control === el) found.push(around);
    return found;
  }

  function labelsText(el) {
    var labels = labelsOf(el);
    if (!labels.length) return '';
    if (labels.length > 1) no('two labels');
    var label = labels[0];
    checkGlobal(label);
    if (label.hasAttribute('aria-label') || label.hasAttribute('title')) no('named label');
    if (hasPseudoContent(label)) no('generated content');
    var text = '';
    nameParts.nodes = 0;
    for (var n = label.firstChild; n; n = n.nextSibling) {
      if (n === el) continue;
      if (n.nodeType === 1 && (n.localName === 'input' || n.localName === 'select' || n.localName === 'textarea' ||
          n.localName === 'button')) no('control in a label');
      if (n.nodeType === 3) {
        var st = style(label);
        if (st.textTransform !== 'none' || st.whiteSpace !== 'normal') no('label text style');
        text += n.data;
      } else if (n.nodeType === 1) {
        if (n.localName !== 'span' && n.localName !== 'b' && n.localName !== 'i') no('label part');
        text += contentText(n);
      }
    }
    return nameText(text);
  }

  // Whether an element takes the focus by its tab index (one that does
  // not read as a number is none; the walk knows no other focusable
  // container).
  var focusedElement = document.activeElement;
  function focusable(el) {
    var index = el.getAttribute('tabindex');
    if (index === null) return false;
    if (!/^[ \t\n\r\f]*[-+]?[0-9]/.test(index)) no('tab index ' + index);
    return true;
  }

  // The author's name: aria-label.
  function ariaLabel(el) {
    var v = el.getAttribute('aria-label');
    if (v === null) return null;
    return v === '' ? null : asWritten(v, 'aria-label spacing');
  }

  // A title, where it names an element: one that repeats the element's
  // text (as written and as laid out, white space collapsed) names nothing.
  function titleOf(el) {
    var t = el.getAttribute('title');
    if (!t) return '';
    asWritten(t, 'title spacing');
    var written = trim(collapse(el.textContent)) === t;
    if (written !== (el.firstChild !== null && trim(collapse(el.innerText)) === t)) no('title beside its text');
    return written ? '' : t;
  }

  // The name of `el` as `role`; null where it is the browser's to give: a
  // name the walk declines is the browser's answer for that node alone.
  // What the tree holds is checked again where the walk visits it, so a
  // decline met in a name declines the name only.
  function nameOf(el, role) {
    try {
      return ownName(el, role);
    } catch (e) {
      if (!(e instanceof Unsupported) || pageDeclines[e.why]) throw e;
      return null;
    }
  }
  function ownName(el, role) {
    if (el.hasAttribute('aria-labelledby')) no('aria-labelledby');
    var a = ariaLabel(el);
    if (a !== null) return a;
    var tag = el.localName;
    if (fields[tag]) {
      var type = (el.getAttribute('type') || '').toLowerCase();
      if (tag === 'input' && (type === 'button' || type === 'submit' || type === 'reset')) {
        // Without a value the browser names it in its own language.
        var v = el.getAttribute('value');
        if (!v || labelsOf(el).length) no('input button');
        return asWritten(v, 'input button text');
      }
      var named = labelsText(el) || titleOf(el);
      if (named) return named;
      var ph = el.getAttribute('placeholder');
      // Only a field of text shows its placeholder.
      if (ph !== null && tag === 'input' && !textRoles[role])
        no('placeholder on ' + role);
      return ph !== null && tag !== 'select' ? asWritten(ph, 'placeholder spacing') : '';
    }
    // A label names a button too.
    if (tag === 'button' && labelsOf(el).length) no('labelled button');
    // The element that has the focus is named by its content in a role
    // that has no name of its own otherwise, so that it has one to be
    // heard by; a title names a focusable generic, and only describes one
    // that takes no focus.
    var focused = el === focusedElement && !!focusNamed[role];
    if (focused && !document.hasFocus()) no('focus of a page without focus');
    if (role === 'generic' && !focused) return focusable(el) ? titleOf(el) : '';
    if (role === 'LineBreak') return '\n';
    if (tag === 'table') {
      if (el.caption) no('table caption');
      if (el.getAttribute('summary')) return asWritten(el.getAttribute('summary'), 'table summary');
    }
    if (tag === 'img' && el.getAttribute('alt')) return asWritten(el.getAttribute('alt'), 'image text');
    if (nameFromContent[role] || focused) {
      nameParts.nodes = 0;
      var content = contentText(el);
      var t = nameText(content.replace(/^\u0003/, ''));
      if (!t && content.indexOf('\u0004') >= 0) no('line break opportunity in a name of spaces');
      // A kept space that opens it opens its name.
      if (t && content.charAt(0) === '\u0003') t = ' ' + t;
      // The browser keeps a space at an end of the name where the line
      // goes on past that end.
      var edges = collapse(el.textContent);
      if (t && /^ | $/.test(edges) && generatedBoxes(el).length) no('generated content beside a space');
      if (t && t.charAt(0) !== ' ' && edges.charAt(0) === ' ' && spaceKept(el, 'previousSibling')) {
        if (/^[ \t\n\r\f]*\u0005/.test(content)) no('space left out at an end of a name');
        t = ' ' + t;
      }
      if (t && t.charAt(t.length - 1) !== ' ' && edges.charAt(edges.length - 1) === ' ' &&
          spaceKept(el, 'nextSibling')) {
        if (/\u0005[ \t\n\r\f]*$/.test(content)) no('space left out at an end of a name');
        t += ' ';
      }
      if (t) return t;
    }
    return titleOf(el);
  }

  // Whether a space at an end of an inline element is its own as laid out:
  // before it (`step` previousSibling), where the line goes on with a
  // character that is no space; after it, where the line goes on at all. A
  // block or a line break ends the line; a space before it collapses into
  // the element's.
  var atomic = set(rules.atomic);
  function spaceKept(el, step) {
    var before = step === 'previousSibling';
    for (var at = el; at.parentElement && style(at).display === 'inline'; at = at.parentElement) {
      for (var n = at[step]; n; n = n[step]) {
        var t = null;
        if (n.nodeType === 3) {
          t = n.data;
        } else if (n.nodeType === 1 && !skipped[n.localName]) {
          var ns = style(n);
          if (ns.display === 'none') continue;
          if (!inlineLevel(ns) || n.localName === 'br') return false;
          if (atomic[n.localName] || ns.display !== 'inline') return true;
          if (n.firstElementChild) no('space at an end of a name');
          t = n.textContent;
        }
        if (t === null || !/[^ \t\n\r\f]/.test(t)) {
          if (before && t) return false;
          continue;
        }
        return !before || !/[ \t\n\r\f]$/.test(t);
      }
    }
    return false;
  }

  // Whether the browser leaves white space alone that the line lays out as
  // a space out of its tree, as no separator its neighbours need: where it
  // stands at the document's edge, or the node before or after it (a
  // sibling, else an ancestor's) is one of no box (a comment, an element
  // not laid out), white space, a line break, a box other than an image, a
  // text that ends in white space on that side, or an inline element whose
  // child at that end is one (an empty one reads past itself; four levels
  // down the browser stops looking and keeps it); or where a text beside it
  // lies in another box.
  function spaceIgnored(text, spaced) {
    var before = besideNode(text, 'previousSibling'), after = besideNode(text, 'nextSibling');
    spaceAfter = spaced ? {text: spaced, next: text.nextSibling} : null;
    if (!before || !after || separates(before, false, 0, false) || separates(after, true, 0, false)) return true;
    var box = enclosingBox(text);
    return before.nodeType === 3 && enclosingBox(before) !== box || after.nodeType === 3 && enclosingBox(after) !== box;
  }
  // The node beside one in document order, skipping its children: a
  // sibling, else an ancestor's generated box at that end, else an
  // ancestor's sibling.
  function besideNode(node, step) {
    for (var at = node; at.parentNode; at = at.parentNode) {
      if (at[step]) return at[step];
      if (at.parentNode.nodeType === 1) {
        var box = generatedEnd(at.parentNode, step === 'nextSibling');
        if (box) return box;
      }
    }
    return null;
  }
  // An element's generated box laid out at its end, or null.
  function generatedEnd(el, after) {
    var boxes = generatedBoxes(el);
    for (var b = 0; b < boxes.length; b++) if (boxes[b].after === after && boxes[b].display !== 'none') return boxes[b];
    return null;
  }
  function enclosingBox(node) {
    var up = node.parentNode;
    while (up.nodeType === 1 && style(up).display === 'inline' && !outOfTheFlow(style(up))) up = up.parentNode;
    return up;
  }
  var cellRoles = set(['cell', 'gridcell', 'columnheader', 'rowheader']);
  // The text whose end space the white space asked of follows, and the node
  // after that white space.
  var spaceAfter = null;
  // `past`: the node is read past an empty element.
  function separates(node, after, counter, past) {
    if (node instanceof Computed) return boxSeparates(node, after, counter);
    if (node.nodeType === 3 && !/[^ \t\n\r\f]/.test(node.data)) return counter <= 3;
    if (node.nodeType !== 3 && node.nodeType !== 1) return true;
    if (node.nodeType === 1 && (skipped[node.localName] || style(node).display === 'none')) return true;
    if (counter > 3) return false;
    if (node.nodeType === 3) {
      // After the space, a text's white space collapses into it; before it,
      // a text's end space past an empty element is laid out where that text
      // lies in one line box with what follows.
      if (!spacings[style(node.parentNode).whiteSpace]) {
        if (after || !/[ \t\n\r\f]$/.test(node.data)) return false;
        if (!past || !spaceAfter) return true;
        if (node !== spaceAfter.text) no('space after an empty element');
        return onOneLine(node, spaceAfter.next);
      }
      return after ? /^[ \t\n]/.test(node.data) : /[ \t\n]$/.test(node.data);
    }
    var tag = node.localName, cs = style(node);
    if (tag === 'br') return !after || !node.hasAttribute('role');
    if (tag === 'img' || tag === 'input' && node.type === 'image') return false;
    if (tag === 'wbr' || tag === 'video' || tag === 'audio' || cs.display === 'contents')
      no('space beside ' + tag);
    if (cs.display !== 'inline' || outOfTheFlow(cs) || atomic[tag]) return true;
    var role = node.getAttribute('role');
    if (role !== null && cellRoles[role.trim().toLowerCase().split(/[ \t\n\r\f]+/)[0]]) return true;
    // Its child at that end that has a box: a generated one first.
    var step = after ? 'nextSibling' : 'previousSibling', box = generatedEnd(node, !after);
    if (box) return boxSeparates(box, after, counter + 1);
    for (var child = after ? node.firstChild : node.lastChild; child; child = child[step]) {
      if (child.nodeType === 3 ? child.data : child.nodeType === 1 && !skipped[child.localName] &&
          style(child).display !== 'none')
        break;
    }
    if (child) return separates(child, after, counter + 1, past);
    var beside = besideNode(node, step);
    return !!beside && separates(beside, after, counter + 1, true);
  }
  // The same of a generated box: one laid out inline holds its string's
  // text a level down.
  function boxSeparates(ps, after, counter) {
    if (counter > 3) return false;
    if (ps.display !== 'inline' || outOfTheFlow(ps)) return true;
    var t = generatedString(ps);
    if (!t) no('space beside empty generated content');
    if (counter > 2) return false;
    if (!/[^ \t\n\r\f]/.test(t)) return true;
    if (spacings[ps.whiteSpace]) return after ? /^[ \t\n]/.test(t) : /[ \t\n]$/.test(t);
    return !after && /[ \t\n\r\f]$/.test(t);
  }

  function explicitRole(el) {
    var r = el.getAttribute('role');
    if (r === null) return null;
    r = r.trim().toLowerCase();
    if (r === '') return null;
    r = roleAliases[r] || r;
    // A text field may be a combo box, which is one as the field is (its
    // value and its expanded state not modelled).
    if (r === 'combobox' && el.localName === 'input' && implicitRole(el, 'input') === 'textbox') {
      if (el.value || el.hasAttribute('aria-expanded')) no('combobox state');
      return r;
    }
    if (!plainRoles[r]) no('role ' + r);
    // A line break's text names it in any role; the content of a meter, a
    // progress bar, a video or an object is not laid out to name it.
    if (el.localName === 'br') no('line break in a role');
    if (r === 'img' && full) no('role img');  // the browser's "image", of presentational parts
    if (unshownContent[el.localName]) no('role on ' + el.localName);
    // A field keeps its own role, or reads its state and value apart; a
    // button keeps its role against one of no widget.
    if (fields[el.localName] || el.localName === 'button' && !interactive[r]) no('role on ' + el.localName);
    // A region or a form without a name is not one: the element keeps the
    // role it has without it (not modelled).
    if ((r === 'region' || r === 'form') && !trim(el.getAttribute('aria-label') || '') &&
        !trim(el.getAttribute('title') || ''))
      no('role ' + r + ' without a name');
    return r;
  }
  var unshownContent = set(['meter', 'progress', 'video', 'audio', 'object', 'canvas']);

  function implicitRole(el, tag) {
    // An anchor without a link that listens to a mouse button is one too.
    if (tag === 'a') return el.hasAttribute('href') || listeners.has(known.get(el)) ? 'link' : 'generic';
    if (tag === 'input') {
      var type = (el.getAttribute('type') || '').toLowerCase();
      if (!(type in inputRoles)) no('input type ' + type);
      if (el.hasAttribute('list')) no('input list');
      return inputRoles[type];
    }
    if (tag === 'select') {
      if (el.multiple || el.size > 1) no('list box');
      return 'combobox';
    }
    if (tag in scopedRoles) return scopedRoles[tag][inSection(el) ? 1 : 0];
    if (tag === 'section') return el.hasAttribute('aria-label') || el.hasAttribute('title') ? 'region' : 'generic';
    if (tag in tableDisplays) return tablePartRole(el, tag);
    // A disclosure's first summary is its triangle; another was not probed.
    if (tag === 'summary') {
      if (el.parentElement.localName !== 'details' || summaryOf(el.parentElement) !== el) no('summary apart');
      return 'DisclosureTriangle';
    }
    // An item of a list of another role is not the list's (the browser
    // makes it a part of that role's).
    var list = el.parentElement;
    var listRole = list && list.hasAttribute('role') ? list.getAttribute('role').trim().toLowerCase() : 'list';
    if (tag === 'li' && list && (list.localName === 'ul' || list.localName === 'ol') &&
        (roleAliases[listRole] || listRole) !== 'list')
      no('list item of a list of another role');
    // An aside in a section is the section's own, unless it has a name.
    if (tag === 'aside' && el.parentElement.closest('article, aside, nav, section') && !el.getAttribute('aria-label') &&
        !el.getAttribute('title'))
      return 'generic';
    if (tag in tagRoles) return tagRoles[tag];
    no('element ' + tag);
  }

  // Whether an element stands in sectioning content; a region was not
  // probed (one without a name does not count).
  function inSection(el) {
    for (var up = el.parentElement; up; up = up.parentElement) {
      if (sectionTags[up.localName]) return true;
      var r = up.getAttribute('role');
      if (r === null) continue;
      r = r.trim().toLowerCase();
      if (sectionRoles[r]) return true;
      if (r === 'region') no('section part in a region');
    }
    return false;
  }

  // A table's parts: the browser lays out each as the tag says (else this
  // declines), and takes a table for one of data or one of layout by its
  // own heuristic, which reads the table's markup, cells and styles.
  var tableDisplays = rules.tableDisplays;
  function tablePartRole(el, tag) {
    if (style(el).display !== tableDisplays[tag]) no(tag + ' laid out as ' + style(el).display);
    if (tag === 'table') return isDataTable(el) ? 'table' : 'LayoutTable';
    if (tag === 'tbody') return 'none';
    var data = isDataTable(tableOf(el, tag));
    if (tag === 'tr') return data ? 'row' : 'LayoutTableRow';
    if (tag === 'td') return data ? 'cell' : 'LayoutTableCell';
    // A header cell of a table of one cell is a cell of layout.
    if (tag === 'th') return data ? headerRole(el) : 'LayoutTableCell';
    return tag === 'caption' ? 'caption' : 'rowgroup';  // a caption or a head or foot makes a data table
  }
  function layoutTablePart(el, tag, cs) {
    return tag !== 'caption' && tableDisplays[tag] === cs.display && (tag !== 'table' || !isDataTable(el));
  }
  function tableOf(el, tag) {
    var up = el.parentElement;
    if (up && (tag === 'td' || tag === 'th')) up = up.localName === 'tr' ? up.parentElement : null;
    if (up && tag !== 'caption' && /^(thead|tbody|tfoot)$/.test(up.localName) && tag !== up.localName) up = up.parentElement;
    if (!up || up.localName !== 'table') no(tag + ' outside a table');
    return up;
  }
  // A header cell's scope, else its neighbours (any node: text and
  // comments count) and its row's outer cells tell.
  function headerRole(th) {
    var scope = (th.getAttribute('scope') || '').toLowerCase();
    if (scope === 'row' || scope === 'rowgroup') return 'rowheader';
    if (scope === 'col' || scope === 'colgroup') return 'columnheader';
    var next = th.nextSibling, previous = th.previousSibling;
    function header(n) { return n && n.localName === 'th' && n.namespaceURI === th.namespaceURI; }
    function filled(n) { return n && n.localName === 'td' && n.namespaceURI === th.namespaceURI && n.hasChildNodes(); }
    if (!next && !previous) return 'columnheader';
    if (header(next) && header(previous)) return 'columnheader';
    if (filled(next) || filled(previous)) return 'rowheader';
    var row = th.parentElement;
    if (!row || row.localName !== 'tr') return 'columnheader';
    var first = row.firstElementChild, last = row.lastElementChild;
    if (filled(first) || filled(last) || filled(first.nextElementSibling) || filled(last.previousElementSibling))
      return 'rowheader';
    return 'columnheader';
  }
  var tableKinds = new Map();
  function isDataTable(table) {
    var data = tableKinds.get(table);
    if (data === undefined) tableKinds.set(table, data = tableOfData(table));
    return data;
  }
  function colour(v) {
    if (!/^rgba?\([0-9., ]+\)$/.test(v)) no('colour ' + v);
    return v;
  }
  function borderWidth(v) {
    var w = parseFloat(v);
    if (!(w >= 0) || w > 0 && w < 1) no('border width ' + v);
    return w;
  }
  // Which sides of a box have a border: top, right, bottom, left.
  function sides(cs) {
    return [borderWidth(cs.borderTopWidth) > 0, borderWidth(cs.borderRightWidth) > 0,
      borderWidth(cs.borderBottomWidth) > 0, borderWidth(cs.borderLeftWidth) > 0];
  }
  var unbordered = [false, false, false, false];
  // A cell the browser takes for one of a data table whatever its borders.
  function marksData(cell) {
    return cell.localName === 'th' || cell.getAttribute('headers') || cell.getAttribute('abbr') ||
        cell.getAttribute('axis') || cell.getAttribute('scope');
  }
  function hides(cs) {
    return cs.borderTopStyle === 'hidden' || cs.borderRightStyle === 'hidden' || cs.borderBottomStyle === 'hidden' ||
        cs.borderLeftStyle === 'hidden';
  }
  function hasBorder(cs) { return sides(cs).indexOf(true) >= 0; }
  // With collapsed borders, a cell's side has one where any box whose
  // border lies on that edge has one: the cells on either side, their rows,
  // row groups and the table where the edge is theirs (the widest wins and
  // is shared out between the cells). Known on a grid of single cells laid
  // out left to right, each row as long as the first, without hidden
  // borders (which hide the others on their edge); null where no box of
  // the table has a border.
  function collapsedSides(table, ts, rows) {
    var count = rows.length, bordered = hasBorder(ts), hidden = hides(ts);
    for (var r = 0; r < count; r++) {
      var row = rows[r], cells = row.cells, rs = style(row);
      bordered = bordered || hasBorder(rs);
      hidden = hidden || hides(rs);
      if (row.parentElement !== table) {
        var gs = style(row.parentElement);
        bordered = bordered || hasBorder(gs);
        hidden = hidden || hides(gs);
      }
      for (var c = 0; c < cells.length; c++) {
        var cs = style(cells[c]);
        bordered = bordered || hasBorder(cs);
        hidden = hidden || hides(cs);
      }
    }
    if (!bordered) return null;
    if (hidden) no('hidden collapsed borders');
    if (ts.direction !== 'ltr' || ts.writingMode !== 'horizontal-tb') no('collapsed borders not left to right');
    for (var part = table.firstElementChild; part; part = part.nextElementSibling)
      if (part.localName === 'tbody' && !part.rows.length && hasBorder(style(part)))
        no('collapsed borders of an empty row group');
    var outer = sides(ts), columns = rows[0].cells.length, grid = [];
    for (r = 0; r < count; r++) {
      row = rows[r];
      cells = row.cells;
      rs = style(row);
      if (cells.length !== columns) no('collapsed borders of uneven rows');
      if (rs.display !== 'table-row') no('tr laid out as ' + rs.display);
      var group = row.parentElement, rowSides = sides(rs);
      var groupSides = group === table ? unbordered : sides(style(group));
      var first = r === 0 || rows[r - 1].parentElement !== group;
      var last = r === count - 1 || rows[r + 1].parentElement !== group;
      var line = [];
      for (c = 0; c < columns; c++) {
        var cell = cells[c];
        if (cell.colSpan !== 1 || cell.rowSpan !== 1 || !cell.getClientRects().length)
          no('collapsed borders of a spanning or hidden cell');
        var s = sides(style(cell));
        line.push([s[0] || rowSides[0] || first && groupSides[0] || r === 0 && outer[0],
          s[1] || c === columns - 1 && (rowSides[1] || groupSides[1] || outer[1]),
          s[2] || rowSides[2] || last && groupSides[2] || r === count - 1 && outer[2],
          s[3] || c === 0 && (rowSides[3] || groupSides[3] || outer[3])]);
        if (r) grid[r - 1][c][2] = line[c][0] = grid[r - 1][c][2] || line[c][0];
        if (c) line[c - 1][1] = line[c][3] = line[c - 1][1] || line[c][3];
      }
      grid.push(line);
    }
    return grid;
  }
  function tableOfData(table) {
    if (table.getAttribute('summary') || table.tHead || table.tFoot || table.caption || table.getAttribute('rules') ||
        table.querySelector(':scope > col, :scope > colgroup'))
      return true;
    var rows = table.rows, count = rows.length;
    if (count >= 20) return true;
    if (count === 0 || count === 1 && rows[0].cells.length === 1) return false;
    var ts = style(table), background = colour(ts.backgroundColor), spacing = ts.borderSpacing.split(' ');
    var spaced = parseFloat(spacing[0]) > 0 && parseFloat(spacing[spacing.length - 1]) > 0;
    var grid = null;
    if (ts.borderCollapse === 'collapse') {
      for (var i = 0; i < count; i++)
        for (var j = 0; j < rows[i].cells.length; j++) if (marksData(rows[i].cells[j])) return true;
      grid = collapsedSides(table, ts, rows);
    }
    var valid = 0, framed = 0, differing = 0, top = 0, bottom = 0, left = 0, right = 0, rowColours = [];
    for (var r = 0; r < count; r++) {
      var cells = rows[r].cells;
      for (var c = 0; c < cells.length; c++) {
        var cell = cells[c];
        if (marksData(cell)) return true;
        if (!cell.getClientRects().length) continue;  // not laid out
        var cs = style(cell);
        if (cs.display !== 'table-cell') no('td laid out as ' + cs.display);
        var box = cell.getBoundingClientRect();
        if (box.width < 1 || box.height < 1) continue;
        ++valid;
        if (cs.emptyCells === 'hide') return true;
        var s = grid ? grid[r][c] : sides(cs), t = s[0], rt = s[1], b = s[2], l = s[3];
        if (t && b || l && rt) ++framed;
        top += t;
        bottom += b;
        left += l;
        right += rt;
        var own = colour(cs.backgroundColor);
        if (spaced && own !== background && !/, 0\)$/.test(own)) ++differing;
        if (framed >= 10 || differing >= 10) return true;
        if (r < 5 && r === rowColours.length) {
          var rs = style(cell.parentElement);
          if (rs.display !== 'table-row') no('tr laid out as ' + rs.display);
          rowColours.push(colour(rs.backgroundColor));
        }
      }
    }
    if (valid <= 1) return false;
    var needed = Math.floor(valid / 2);
    if (framed >= needed || top >= needed || bottom >= needed || left >= needed || right >= needed) return true;
    if (differing >= needed) return true;
    if (rowColours.length > 2) {
      // Zebra stripes.
      for (var k = 1; k < rowColours.length; k++)
        if (k % 2 ? rowColours[k] === rowColours[0] : rowColours[k] !== rowColours[0]) return false;
      return true;
    }
    return false;
  }

  function tristate(v) { return v === undefined ? 0 : v ? 2 : 1; }

  function disabledOf(el) {
    if (el.matches(':disabled')) return true;
    return undefined;
  }

  // The record of an element with a reference.
  function record(el, role, parent, depth) {
    var name = nameOf(el, role);
    var value = '', expanded, selected, disabled, required, level = 0, checked = '';
    var tag = el.localName;
    // The full mode's check of attributes leaves none.
    if (!full && (el.hasAttribute('aria-expanded') || el.hasAttribute('aria-selected') && role !== 'tab' ||
        el.hasAttribute('aria-checked') || el.hasAttribute('aria-disabled') || el.hasAttribute('aria-required') ||
        el.hasAttribute('aria-level') || el.hasAttribute('aria-pressed') || el.hasAttribute('aria-valuenow') ||
        el.hasAttribute('aria-haspopup')))
      no('aria state');
    // A container's aria-disabled disables what it holds.
    if (!full && el.parentElement && el.parentElement.closest('[aria-disabled]')) no('aria-disabled container');
    // A heading of another element (aria-level declined above) is of level 2.
    if (role === 'heading') level = /^h[1-6]$/.test(tag) ? +tag.charAt(1) : 2;
    if (tag === 'input' || tag === 'textarea') {
      var type = (el.getAttribute('type') || '').toLowerCase();
      if (role === 'checkbox' || role === 'radio') {
        checked = el.indeterminate && role === 'checkbox' ? 'mixed' : el.checked ? 'true' : 'false';
      } else if (type === 'password') {
        if (el.value) no('password value');
      } else if (role === 'slider' || role === 'spinbutton') {
        no('range value');
      } else if (role !== 'button') {  // a button's value is its name
        value = el.value;
        if (plainText.test(value)) no('value text');
      }
      // A button of a form takes no required state.
      if (el.required && role !== 'checkbox' && role !== 'radio' && role !== 'button') required = true;
      else if (el.required && role !== 'button') no('required box');
      disabled = disabledOf(el);
    } else if (tag === 'select') {
      var chosen = el.selectedOptions[0];
      value = chosen ? trim(collapse(chosen.text)) : '';
      expanded = false;
      disabled = disabledOf(el);
    } else if (tag === 'button') {
      disabled = disabledOf(el);
    } else if (tag === 'summary') {
      expanded = el.parentElement.open;
    } else if (role === 'checkbox' || role === 'radio' || role === 'switch' || role === 'menuitemcheckbox' ||
        role === 'menuitemradio') {
      no('checkable without checked');
    }
    // A tab is selected as its author says; without a word, the browser
    // tells by the focus.
    if (role === 'tab') {
      var chosen = el.getAttribute('aria-selected');
      if (chosen !== 'true' && chosen !== 'false') no('tab');
      selected = chosen === 'true';
    }
    if (role === 'listitem') level = listLevel(el);
    var states = tristate(expanded) + 3 * tristate(selected) + 9 * tristate(disabled) + 27 * tristate(required);
    var at = push(parent, role, name === null ? '' : name, value, states, level, checked, el, depth);
    if (name === null) asked.add(at);
    return at;
  }

  // How many lists hold a list item.
  function listLevel(li) {
    var list = li.parentElement;
    if (!list || list.localName !== 'ul' && list.localName !== 'ol') {
      // Outside any list, it is an item of the first level; a list around
      // it was not probed.
      if (list && list.closest('ul, ol, menu, dir')) no('list item outside a list');
      return 1;
    }
    var level = 0;
    for (var up = list; up; up = up.parentElement) if (up.localName === 'ul' || up.localName === 'ol') ++level;
    return level;
  }

  // Whether a list item's marker shows its image: one the page loaded
  // shows (the browser names the marker by two spaces, an image of no name
  // below it); one it could not, or none, gives way to the marker's type.
  // Only a load the page's timeline shows done is looked at, so that the
  // look starts no load of its own.
  var markerImages = new Map();
  function markerImage(cs) {
    if (cs.listStyleImage === 'none') return false;
    var url = /^url\("([^"]*)"\)$/.exec(cs.listStyleImage);
    if (!url) no('list marker image');
    if (!markerImages.has(url[1])) {
      var entries = url[1].indexOf('data:') ? win.performance.getEntriesByName(url[1]) : [];
      var shown = entries.some(function (e) { return e.responseStatus === 200; });
      if (shown) {
        var image = new win.Image();
        image.src = url[1];
        shown = image.complete && image.naturalWidth > 0;
      }
      markerImages.set(url[1], shown);
    }
    if (!markerImages.get(url[1])) no('list marker image');
    return true;
  }

  // The marker the browser gives a list item, null for none.
  function markerText(li, cs) {
    if (cs.listStylePosition !== 'outside') no('list marker style');
    if (mayGenerate(li) && win.getComputedStyle(li, '::marker').content !== 'normal') no('list marker content');
    if (markerImage(cs)) return imageMarker;
    var type = listStyleType(li, cs);
    if (type === 'none') return null;
    if (markers[type]) return markers[type];
    var letters = alphabets[type];
    if (type !== 'decimal' && !letters) no('list marker ' + type);
    if (letters && cs.textTransform !== 'none') no('text-transform of list letters');
    var list = li.parentElement;
    if (list.localName !== 'ul' && list.localName !== 'ol') no('list numbering outside a list');
    if (list.hasAttribute('start') && list.localName !== 'ol' || list.hasAttribute('reversed') ||
        li.hasAttribute('value'))
      no('list numbering');
    // A numbered list counts from its start, 1 where it has none that reads
    // as a number; an item laid out otherwise (a flex box) is not counted.
    var ordinal = list.localName === 'ol' ? list.start : 1;
    for (var n = li.previousElementSibling; n; n = n.previousElementSibling) {
      if (n.localName !== 'li' || n.hasAttribute('value')) no('list numbering');
      if (style(n).display === 'list-item') ++ordinal;
    }
    if (letters && ordinal < 1) no('list numbering');
    if (!letters) return ordinal + '. ';
    // Letters count as digits without a zero: z, aa, ab.
    var text = '';
    for (; ordinal > 0; ordinal = Math.floor(ordinal / 26))
      text = letters.charAt(--ordinal % 26) + text;
    return text + '. ';
  }

  // An inline picture the browser takes as one image: nothing in it names
  // it, links or holds text.
  var svgAttributes = set(rules.svgAttributes);
  function checkPlainImage(svg) {
    var names = svg.getAttributeNames();
    for (var a = 0; a < names.length; a++)
      if (!svgAttributes[names[a]] && names[a] !== cursorMarker && names[a] !== marker) no('svg attribute ' + names[a]);
    if (svg.querySelector('a, title, desc, text, foreignObject, [role], [tabindex]')) no('svg content');
    // Any ARIA attribute makes a part of it a node of its own.
    var parts = svg.getElementsByTagName('*');
    for (var k = 0; k < parts.length; k++) {
      var partNames = parts[k].getAttributeNames();
      for (var a = 0; a < partNames.length; a++) if (/^aria-/.test(partNames[a])) no('svg content');
    }
    // A part the cursor scan marks is a node of its own.
    if (svg.querySelector('[' + cursorMarker + '^="' + cursorToken + ':"]')) no('cursor element in a picture');
  }

  function isCursorMarked(el) {
    var v = el.getAttribute(cursorMarker);
    return v !== null && v.indexOf(cursorToken + ':') === 0;
  }

  // A first letter or line styled apart: one that inherits another value
  // than its element's, or sets a property of its own. Those the browser
  // lets these parts take.
  var inheritedParts = ['color', 'fontFamily', 'fontSize', 'fontStyle', 'fontWeight', 'fontVariant', 'lineHeight',
    'letterSpacing', 'wordSpacing', 'textTransform', 'textShadow', 'visibility'];
  var ownParts = {float: 'none', verticalAlign: 'baseline', backgroundColor: 'rgba(0, 0, 0, 0)',
    backgroundImage: 'none', margin: '0px', padding: '0px', borderStyle: 'none', textDecorationLine: 'none',
    boxShadow: 'none'};
  function checkFirstParts(el, cs) {
    ['::first-letter', '::first-line'].forEach(function (part) {
      var ps = win.getComputedStyle(el, part);
      for (var i = 0; i < inheritedParts.length; i++)
        if (ps[inheritedParts[i]] !== cs.cs[inheritedParts[i]]) no('first letter or line');
      for (var name in ownParts) if (ps[name] !== ownParts[name]) no('first letter or line');
    });
  }

  var listParts = set(rules.listParts);
  var flexParts = set(rules.flexParts);
  // What the full mode requires of an element: a known tag, attributes
  // and layout.
  function checkFull(el, tag, cs) {
    if (!fullTags[tag]) no('element ' + tag);
    if (sheetsUnread) checkFirstParts(el, cs);
    var names = el.getAttributeNames();
    for (var a = 0; a < names.length; a++)
      if (!plainAttributes[names[a]] && !liveAttributes[names[a]] && !ownAttribute(el, names[a]) &&
          !roleAttribute(el, names[a]) && !meansNothing(names[a]))
        no('attribute ' + names[a]);
    // An inline element may be laid out as a block (out of the flow, it is
    // one).
    var display = displays[tag] || 'block';
    if (display === 'inline' && (outOfTheFlow(cs) || cs.display === 'block') && tag !== 'br') display = 'block';
    // A list item laid out inline (a block out of the flow) has no marker.
    if (tag === 'li' && (/^inline(-block|-flex)?$/.test(cs.display) || cs.display === 'block' && outOfTheFlow(cs)))
      display = cs.display;
    if (lineParts[tag] && cs.display === 'inline' || inlineBlock(el, cs) || inlineBox(el, cs)) display = cs.display;
    if ((tag === 'input' || tag === 'button') && cs.display === 'block') display = 'block';
    // So may a summary, which then shows no triangle.
    if (tag === 'summary' && cs.display === 'block') display = 'block';
    // A list laid out as an inline table is a box of its line, and a list
    // (a flex box makes it a table).
    if ((tag === 'ul' || tag === 'ol') && /^(inline-)?table$/.test(cs.display)) display = cs.display;
    // So may a block of a role of its own (a form's is one).
    if (display === 'block' && cs.display === 'inline' && (el.hasAttribute('role') || tag === 'form'))
      display = 'inline';
    // A block laid out as a table of cells, or of blocks (in a row and a
    // cell it makes up, which are no nodes), and of boxes out of the flow.
    if (tag === 'div' && cs.display === 'table') {
      var kinds = {};
      for (var n = el.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 3 && /[^ \t\n\r\f]/.test(n.data)) no('parts of a box laid out as a table');
        if (n.nodeType === 1 && !skipped[n.localName] && !outOfTheFlow(style(n)) && style(n).display !== 'none')
          kinds[style(n).display] = true;
      }
      if (Object.keys(kinds).some(function (k) { return k !== 'table-cell' && k !== 'block'; }) ||
          kinds['table-cell'] && kinds.block)
        no('parts of a box laid out as a table');
      display = 'table';
    }
    var up = el.parentElement;
    if (cs.display === 'table-cell' && (tag === 'span' || tag === 'div') && up.localName === 'div' &&
        style(up).display === 'table')
      display = 'table-cell';
    // A block may lay its children out as flex or grid items: blocks each.
    if (display === 'block' && (cs.display === 'flex' || cs.display === 'grid') && tag !== 'li') display = cs.display;
    // So may a list item, which then shows no marker, or a phrase of a role
    // of its own; a text alone in it is its one item (beside elements, each
    // run is one: not modelled).
    if (flexParts[tag] && (cs.display === 'flex' || cs.display === 'grid')) {
      if (el.firstElementChild)
        for (var n = el.firstChild; n; n = n.nextSibling)
          if (n.nodeType === 3 && /[^ \t\n\r\f]/.test(n.data)) no('text in a ' + cs.display + ' box');
      display = cs.display;
    }
    if (cs.display !== display) no(tag + ' laid out as ' + cs.display);
    // A positioned box is a node or not as levels tells; a positioned box of a
    // line was not probed.
    if (cs.position !== 'static' && cs.display === 'inline' && atomic[tag]) no('positioned ' + tag);
    // A field or a button shows its value and its options as it cases them.
    if (cs.textTransform !== 'none' && (fields[tag] || tag === 'button')) no('text-transform on ' + tag);
    if (!fields[tag] && !(cs.whiteSpace in spacings)) no('white-space ' + cs.whiteSpace);
    if (tag === 'input' && !fullInputs[(el.getAttribute('type') || '').toLowerCase()]) no('input type');
    if (tag === 'textarea' && el.hasAttribute('placeholder')) no('textarea placeholder');
    if (tag === 'label' && (el.hasAttribute('for') || !el.control || !fields[el.control.localName] ||
        !el.contains(el.control) || el.querySelectorAll('input, select, textarea, button').length !== 1))
      no('label');
    // A list holds items, and lists in their place.
    if (tag === 'ul' || tag === 'ol')
      for (var n = el.firstElementChild; n; n = n.nextElementSibling)
        if (!listParts[n.localName]) no('list part');
  }

  // Whether a node is the last of the block `root` lays out, after which
  // no generated box follows.
  function endsBlock(node, root) {
    return node.parentNode === root && !node.nextSibling &&
        !generatedBoxes(root).some(function (b) { return b.after; });
  }

  // Whether a text other than white space is laid out in one line box and
  // a node after it starts on that line (beside it, whatever its font).
  function onOneLine(text, next) {
    if (!next || text.nodeType !== 3 || !/[^ \t\n\r\f]/.test(text.data) || next.nodeType !== 1 && next.nodeType !== 3)
      return false;
    var range = document.createRange();
    range.selectNodeContents(text);
    var own = range.getClientRects();
    range.selectNodeContents(next);
    var then = next.nodeType === 1 ? next.getClientRects() : range.getClientRects();
    return own.length === 1 && then.length > 0 && then[0].top < own[0].bottom && then[0].bottom > own[0].top &&
        then[0].left >= own[0].right - 1;
  }

  // The text of the inline content of a block or an inline-block, white
  // space collapsed as the browser lays it out, into `lines`. Blocks in it
  // and line breaks end a line; boxes out of the flow leave it as it is.
  // A block is noted collapsed once its line is laid out: a later walk on
  // the kept layout declines again where this one declined (a graft).
  function collapseLine(root) {
    if (collapsed.has(root)) return;
    var space = true, last = null;
    function endLine() {
      if (last) {
        var t = lines.get(last);
        if (t.charAt(t.length - 1) === ' ') lines.set(last, t.slice(0, -1));
      }
      space = true;
      last = null;
    }
    // A text of the line: a text node's, or a generated box's string (`key`
    // the box), laid out with the white space of `cs`.
    function lay(key, t, cs) {
      if (notAscii.test(t) && strangeText.test(t)) no('text characters');
      if (cs.textTransform !== 'none') {
        if (key.nodeType !== 3) no('text-transform of generated content');
        t = transformed(t, cs, key.parentNode);
      }
      if (spacings[cs.whiteSpace]) {
        // Preserved as written: no space of it collapses.
        lines.set(key, t);
        if (t) {
          space = false;
          last = null;
        }
        return;
      }
      // A line break is a space in any script.
      t = t.replace(/[\t\n ]+/g, ' ');
      // After white space alone, such a space is none, but where it opens
      // an element that starts a line or follows a text that wraps.
      if (space && t === ' ' && key !== root.firstChild && key.nodeType === 3 && openingSpace(key)) {
        lines.set(key, t);
        last = key;
        return;
      }
      var after = space && t === ' ' && last && key.nodeType === 3 && key.previousSibling;
      while (after && after.nodeType === 8) after = after.previousSibling;
      // After a line break opportunity the browser was seen to keep it.
      if (after && after.localName === 'wbr') no('space after a line break opportunity');
      // White space alone after a text's end space, which the line
      // collapses into that space, is a text of the tree where the browser
      // finds it separates its neighbours (past an empty element, the text's
      // end space does not where that text wraps or ends its line; where it
      // lies in one line box with what follows, it does), unless it ends the
      // block.
      if (space && t === ' ' && last && key.nodeType === 3 && !endsBlock(key, root) && !spaceIgnored(key, last)) {
        lines.set(key, t);
        last = key;
        return;
      }
      if (space && t.charAt(0) === ' ') t = t.slice(1);
      lines.set(key, t);
      if (t) {
        space = t.charAt(t.length - 1) === ' ';
        last = key;
        // A space alone that no neighbour needs (beside a box laid out in
        // the line but an image, white space, ...) stays in the layout and
        // is no node of the tree.
        if (t === ' ' && key.nodeType === 3 && spaceIgnored(key)) {
          lines.set(key, '');
          last = null;
        }
      }
    }
    // A generated box: a string in the line, an empty inline block in it
    // (a box of the line, as an image is), or an empty block that ends it (a
    // hidden one is empty).
    function generatedBox(ps) {
      if (ps.display === 'none') return;
      if (ps.display === 'inline') return lay(ps, generatedString(ps), ps);
      if (emptyBox(ps) || hiddenBox(ps)) {
        space = false;
        last = null;
        return;
      }
      if (ps.display !== 'block') no('generated content laid out as ' + ps.display);
      // A block out of the flow is laid out apart: the line goes on past it.
      if (blockString(ps) && outOfTheFlow(ps)) return;
      endLine();
    }
    (function walk(el) {
      var boxes = generatedBoxes(el);
      if (boxes.length && !boxes[0].after) generatedBox(boxes[0]);
      for (var n = el.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 3) {
          lay(n, n.data, style(el));
        } else if (n.nodeType === 1) {
          if (skipped[n.localName]) continue;
          var ns = style(n), display = ns.display;
          if (display === 'none') continue;
          // A box out of the flow is laid out apart: the line goes on past it.
          if (outOfTheFlow(ns)) continue;
          if (n.localName === 'br') {
            // A line break ends the line, and a space at either side of it goes.
            endLine();
          } else if (display === 'inline' && !atomic[n.localName]) {
            walk(n);
          } else if (display === 'inline-block' || display === 'inline-flex' || display === 'inline-table' ||
              display === 'inline' && atomic[n.localName]) {
            space = false;
            last = null;
          } else {
            endLine();
          }
        }
      }
      if (boxes.length && boxes[boxes.length - 1].after) generatedBox(boxes[boxes.length - 1]);
    })(root);
    endLine();
    collapsed.add(root);
  }

  // A first letter or line may be styled apart from its text, which the
  // full mode declines. Whether the rules set only properties that leave
  // the tree as it is.
  var harmless = new RegExp('^(--|color$|background|font|margin|padding|border|outline|(min-|max-)?(width|height)$|' +
    'line-height$|text-align$|text-decoration|letter-spacing$|word-spacing$|text-indent$|vertical-align$|' +
    'box-shadow$|box-sizing$|cursor$|transition)');
  var pseudo = /:(first-letter|first-line)\b/i;
  // A sheet of another origin keeps its rules from the page: the styles
  // are computed then, and each element's first letter and line are
  // compared with the element's own (`checkFirstParts`).
  var sheetsUnread = false;
  function checkSheets() {
    var plainRules = true;
    function rules(list) {
      for (var i = 0; i < list.length; i++) {
        var rule = list[i];
        if (rule.styleSheet) sheet(rule.styleSheet);
        if (rule.selectorText !== undefined && pseudo.test(rule.selectorText)) no('first letter or line');
        // One property that may shape the tree is enough.
        for (var k = 0; plainRules && rule.style && k < rule.style.length; k++)
          if (!harmless.test(rule.style[k])) plainRules = false;
        if (rule.cssRules) rules(rule.cssRules);
      }
    }
    function sheet(s) {
      var list;
      try {
        list = s.cssRules;
      } catch (e) {
        sheetsUnread = true;
        plainRules = false;
        return;
      }
      rules(list);
    }
    for (var i = 0; i < document.styleSheets.length; i++) sheet(document.styleSheets[i]);
    var adopted = document.adoptedStyleSheets || [];
    for (var i = 0; i < adopted.length; i++) sheet(adopted[i]);
    return plainRules;
  }

  // A text node's record: a text run, or a placeholder in an ignored node.
  function text(n, parent, depth, ignored) {
    var t = lines.get(n);
    if (t === undefined) no('text outside a line');
    if (!t) return;
    if (ignored) placeholder(parent, depth);
    else part(parent, 'StaticText', t, depth);
  }

  // The parts of a text field's editor.
  function editor(el, role, parent, depth) {
    if (role === 'checkbox' || role === 'radio') return;
    if (role === 'button')
      return part(parent, 'StaticText', asWritten(el.getAttribute('value') || '', 'button text'), depth);
    if (!textRoles[role] || role === 'spinbutton') no('editor of ' + role);
    if (el.localName === 'input' && el.hasAttribute('placeholder')) placeholder(parent, depth);
    var inner = part(parent, 'generic', '', depth);
    if (el.value) part(inner, 'StaticText', el.value, depth + 1);
  }

  // A subtree the walk declines is the browser's: the nearest element
  // whose visit declines stands in for it as a graft, a record of an empty
  // role that keeps its element, and the caller splices that element's
  // subtree of the browser's tree in at its place. Only a block in the
  // flow stands as one (its parent's lines and levels read it as a block,
  // whatever it holds): any other element, or one not shown, leaves it to
  // its parent. A subtree that holds a frame or a cursor scan's mark below
  // its element declines the page (their records are the walk's to give),
  // and so does a decline outside any element's visit; a mark on its
  // element names the graft's node.
  var graftBoxes = set(rules.graftBoxes);
  var walkOnly = 'iframe, frame, [' + cursorMarker + '^="' + cursorToken + ':"]';
  var grafts = [];  // records
  var grafted = 0;  // elements in them
  function visit(el, parent, depth) {
    var mark = records.length;
    try {
      visitElement(el, parent, depth);
    } catch (e) {
      // As laid out: a page without styles of its own has no guess for an
      // element the walk does not know.
      var cs = e instanceof Unsupported && !pageDeclines[e.why] && win.getComputedStyle(el);
      if (!cs || !graftBoxes[cs.display] || outOfTheFlow(cs) || cs.visibility !== 'visible' ||
          el.matches('iframe, frame') || el.querySelector(walkOnly))
        throw e;
      records.length = elements.length = depths.length = mark;
      asked.forEach(function (at) { if (at >= mark) asked.delete(at); });
      grafts.push(push(parent, '', '', '', 0, 0, '', el, depth));
      grafted += 1 + el.getElementsByTagName('*').length;
    }
  }
  function visitElement(el, parent, depth) {
    var tag = el.localName;
    if (skipped[tag]) return;
    if (el.shadowRoot) no('shadow root');
    tag = modelledTag(el);
    var image = tag === 'svg';
    if (el.namespaceURI !== (image ? 'http://www.w3.org/2000/svg' : 'http://www.w3.org/1999/xhtml'))
      no('foreign element');
    // Not in the browser's tree, unless generated content or a name keeps it.
    if (tag === 'img' && el.getAttribute('alt') === '') {
      if (full && hasPseudoContent(el)) no('generated content on an image');
      if (full && (el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') || el.hasAttribute('title') ||
          el.hasAttribute('role')))
        no('named image of no text');
      return;
    }
    if (tag === 'colgroup' || tag === 'col') return;  // columns are no nodes of the tree
    if (!full) checkGlobal(el, true);  // the full mode's check of attributes covers it
    if (el.getAttribute('aria-hidden') === 'true') {
      if (full) hiddenFromTree(el, parent, depth);
      return;
    }
    var cs = style(el);
    if (cs.display === 'none') {
      if (full) hidden(el, parent, depth);
      return;
    }
    if (cs.display === '') no('not laid out');
    if (cs.display === 'contents') no('display contents');
    // The browser lays a line break out as one whatever its display.
    if (full && tag === 'br' && cs.display !== 'inline') no('br laid out as ' + cs.display);
    if (cs.contentVisibility !== 'visible') no('content-visibility');
    if (cs.visibility !== 'visible') {
      // Left out of the tree with all it holds, in the flow or out of it;
      // its text still takes its place in the line. Holding a field, a
      // meter, a disclosure or an element of a language, the browser may
      // keep it as an ignored node.
      var kept = 'input, select, textarea, meter, details, [lang]';
      if (full && (el.matches(kept) || el.querySelector(kept))) no('hidden field, meter, disclosure or language');
      hiddenWhole(el, 'visibility');
      if (full) {
        checkNoTarget(el);
        keptOfHidden(el, parent, depth);
      }
      return;
    }
    if (full && !image) checkFull(el, tag, cs);
    if (tag === 'wbr') return wordBreak(el, cs, parent, depth);
    var role = explicitRole(el);
    if (role === null) role = implicitRole(el, tag);
    if (role === null) return;
    // An empty caption is no node (its table is one of data all the same).
    if (role === 'caption' && !el.hasChildNodes() && !hasPseudoContent(el)) return;
    if (role === 'generic' && tag === 'div' && cs.display === 'table') role = 'LayoutTable';
    var cursor = isCursorMarked(el);
    if (image) {
      checkPlainImage(el);
      // A picture a pointer marks is a clickable image of no name.
      if (cursor) return void record(el, 'image', parent, depth);
      // The full outline has it as an image of no name, a box of its line;
      // an empty one the browser leaves out of the tree and the line.
      if (full) {
        if (cs.display !== 'inline' || outOfTheFlow(cs)) no('svg laid out as ' + cs.display);
        if (!el.firstElementChild) no('empty svg');
        part(parent, 'image', '', depth);
      }
      return;
    }
    // 1: a node of the browser's tree; 0: ignored there, or left out.
    var level = full || cursor || el.firstElementChild ? levels(el, tag, role, cs) : 1;
    // A cursor scan's element is a node of its own role, named as that role
    // names it (the cursor's text stands in for no name).
    if (cursor && !(interactive[role] || content[role] || level && (role === 'generic' || role === 'LayoutTable' ||
        cursorRoles[role] && (labelled[role] || !el.hasAttribute('aria-label') && !el.hasAttribute('title')))))
      no('cursor element');
    if (full && el.hasAttribute('aria-label') && !(interactive[role] || content[role] || labelled[role] ||
        role === 'generic' && focusable(el)))
      no('aria-label on ' + role);
    if (full && el.hasAttribute('aria-labelledby') && !(interactive[role] || content[role] || labelled[role]))
      no('aria-labelledby on ' + role);
    // A title names some roles and describes others.
    if (full && el.hasAttribute('title') && !(interactive[role] || content[role] || role === 'generic' ||
        role === 'image' || role === 'LayoutTable' || role === 'Abbr'))
      no('title on ' + role);
    var here = parent;
    if (full ? level : interactive[role] || cursor || content[role]) {
      var at = record(el, role, parent, depth);
      var named = records[at][2] !== '' || asked.has(at);
      if (interactive[role] || cursor || content[role] && named) {
        here = at;
      } else if (full) {
        here = at;
        if (!asked.has(at)) elements[at] = null;  // no reference: no mark
      } else {
        records.pop();
        elements.pop();
        depths.pop();
        asked.delete(at);
      }
    } else if (full && (!(outOfTree[tag] || lineParts[tag] || tag === 'a') || cs.display !== 'inline' &&
        !inlineBlock(el, cs) || shownBoxes(el) || el.hasAttribute('lang'))) {
      // The browser keeps an element of a language as an ignored node.
      here = placeholder(parent, depth);
    }
    // A frame's document is captured apart; what the element holds is
    // never laid out.
    if (tag === 'iframe') return;
    if (tag === 'select') {
      popup(el, here, depth + 1);
      return;
    }
    if (tag === 'details') return disclosure(el, here, depth + level);
    if (!full) {
      for (var n = el.firstElementChild; n; n = n.nextElementSibling) visit(n, here, depth + level);
      return;
    }
    if (tag === 'input' || tag === 'textarea') return editor(el, role, here, depth + 1);
    var marker = tag === 'li' && cs.display === 'list-item' ? markerText(el, cs) : null;
    if (marker === imageMarker) part(part(here, 'ListMarker', marker, depth + 1), 'image', '', depth + 2);
    else if (marker !== null) placeholder(part(here, 'ListMarker', marker, depth + 1), depth + 2);
    if (tag === 'summary' && triangle(el, cs)) placeholder(placeholder(here, depth + 1), depth + 1);
    if (cs.display !== 'inline') collapseLine(el);
    contents(el, here, depth + level, !level && tag === 'label');
  }

  // A line break opportunity is no node of the tree, but an ignored one
  // below an element whose role takes its name from its content (the
  // browser was seen to keep it there, past a name's first 100 parts too),
  // and below a label.
  function wordBreak(el, cs, parent, depth) {
    if (!wordBreakInLine(el, cs)) no('wbr laid out as ' + cs.display);
    if (el.hasAttribute('role')) no('role on wbr');
    if (!full) return;
    if (el.closest('label')) no('wbr in a label');
    for (var up = parent; up > 0; up = records[up][0])
      if (nameFromContent[records[up][1]]) return void placeholder(parent, depth);
  }

  // A disclosure holds two ignored slots: its summary's, and its content's,
  // which holds the rest where it is open (blocks only: a line in it was
  // not probed). Without a summary the browser makes one up in its own
  // language.
  function summaryOf(details) {
    for (var n = details.firstElementChild; n; n = n.nextElementSibling) if (n.localName === 'summary') return n;
    return null;
  }
  function disclosure(el, parent, depth) {
    var summary = summaryOf(el);
    if (!summary) no('disclosure without a summary');
    if (generatedBoxes(el).length) no('generated content on a disclosure');
    var slot = full ? placeholder(parent, depth) : parent;
    visit(summary, slot, depth);
    slot = full ? placeholder(parent, depth) : parent;
    if (!el.open) return;
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n === summary) continue;
      if (n.nodeType === 3) {
        if (/[^ \t\n\r\f]/.test(n.data)) no('text in a disclosure');
      } else if (n.nodeType === 1 && !skipped[n.localName]) {
        var ns = style(n);
        if (ns.display !== 'none' && (inlineLevel(ns) || outOfTheFlow(ns))) no('line in a disclosure');
        visit(n, slot, depth);
      }
    }
  }
  // Whether a summary shows its triangle: inside its line, which the tree
  // holds as an ignored box in an ignored node (beside blocks, the browser
  // made it a list marker); laid out as a block, it shows none.
  function triangle(summary, cs) {
    if (cs.display === 'block') return false;
    if (cs.display !== 'list-item') no('summary laid out as ' + cs.display);
    // The browser's own style: a disclosure's marker inside the line.
    if (!plain) {
      if (cs.listStyleType === 'none') return false;
      if (!/^disclosure-(open|closed)$/.test(cs.listStyleType) || cs.listStylePosition !== 'inside' ||
          cs.listStyleImage !== 'none')
        no('summary marker style');
      if (mayGenerate(summary) && win.getComputedStyle(summary, '::marker').content !== 'normal')
        no('summary marker content');
    }
    for (var n = summary.firstElementChild; n; n = n.nextElementSibling)
      if (!skipped[n.localName] && !inlineLevel(style(n)) && style(n).display !== 'none') no('block in a summary');
    return true;
  }

  // Whether a line break opportunity is laid out in its line: inline, or a
  // flex or grid item (made a block there), which the browser lays out as
  // it does one inline.
  function wordBreakInLine(el, cs) {
    return !outOfTheFlow(cs) && (cs.display === 'inline' ||
        cs.display === 'block' && /^(inline-)?(flex|grid)$/.test(style(el.parentElement).display));
  }

  // Hidden from the tree by its author, a part of a line that holds only
  // text and such parts is no node of it; the browser keeps others (a link)
  // as ignored nodes, which the walk does not model.
  var hiddenParts = set(['span', 'b', 'i', 'strong', 'em', 'small', 'code']);
  // One laid out in a role the browser keeps there is an ignored node,
  // whatever it holds; one whose parts are all of roles it keeps none of
  // is no node, nor is any of its parts.
  var hiddenKept = set(rules.hiddenKept);
  var hiddenDropped = set(rules.hiddenDropped);
  function hiddenFromTree(el, parent, depth) {
    var cs = style(el);
    if (cs.display !== 'none' && cs.display !== 'contents' && cs.visibility === 'visible' &&
        !el.querySelector('iframe, frame')) {
      var role = hiddenRole(el);
      // What it holds is no child of its parent's, relations' targets too.
      if (hiddenKept[role]) return void placeholder(parent, depth);
      var inside = el.getElementsByTagName('*'), dropped = !!hiddenDropped[role];
      for (var k = 0; dropped && k < inside.length; k++)
        dropped = inside[k].namespaceURI === svgSpace && inside[k].localName !== 'svg' ||
            !!hiddenDropped[hiddenRole(inside[k])];
      if (dropped) return checkNoTarget(el);
    }
    checkPlainHidden(el);
  }
  var svgSpace = 'http://www.w3.org/2000/svg';
  function hiddenRole(el) {
    if (el.localName === 'svg' && el.namespaceURI === svgSpace) return 'image';
    var role = explicitRole(el);
    return role === null ? implicitRole(el, modelledTag(el)) : role;
  }
  function checkPlainHidden(el) {
    var inside = [el].concat([].slice.call(el.getElementsByTagName('*')));
    for (var k = 0; k < inside.length; k++) {
      var n = inside[k], own = (n === el) + n.hasAttribute('class');
      if (!hiddenParts[n.localName] || n.attributes.length > own || style(n).display !== 'inline' ||
          generatedBoxes(n).length)
        no('aria-hidden');
    }
    checkNoTarget(el);
  }

  // Of an element that is not laid out, the full outline keeps, as ignored
  // nodes among its parent's children in document order, each label that
  // names a field inside it (with its texts and empty elements) and a
  // text field's inner editor; no other part of it is a node. Any other
  // relation into what is not laid out declines, and so does a menu in it.
  var namingLabels = null;
  function hidden(el, parent, depth) {
    if (!namingLabels) {
      namingLabels = [].filter.call(document.querySelectorAll('label[for]'), function (l) {
        return document.getElementById(l.htmlFor);
      });
    }
    checkNoTarget(el);
    // The browser keeps a menu as an ignored node.
    if (el.matches('[role~=menu i]') || el.querySelector('[role~=menu i]')) no('hidden menu');
    for (var i = 0; i < namingLabels.length; i++) {
      var l = namingLabels[i];
      if (el.contains(document.getElementById(l.htmlFor)) !== el.contains(l)) no('label apart from what it names');
    }
    var kept = [el].concat([].slice.call(el.querySelectorAll('label, input, textarea, select, details, [lang]')));
    for (var i = 0; i < kept.length; i++) {
      var tag = kept[i].localName;
      if (kept[i].hasAttribute('lang')) no('hidden element of a language');
      if (tag === 'label') hiddenLabel(kept[i], parent, depth);
      else if (tag === 'input') hiddenField(kept[i], parent, depth);
      else if (tag === 'textarea' || tag === 'select' || tag === 'details') no('hidden ' + tag);
    }
  }
  // An element a relation points to is kept in the tree, hidden or not:
  // a hidden one that holds a target declines.
  var relations = ['aria-labelledby', 'aria-describedby', 'aria-details', 'aria-errormessage', 'aria-flowto'];
  var targets = null;
  function checkNoTarget(el) {
    if (!targets) {
      targets = [];
      var from = document.querySelectorAll('[' + relations.join('], [') + ']');
      for (var i = 0; i < from.length; i++) {
        for (var r = 0; r < relations.length; r++) {
          var ids = (from[i].getAttribute(relations[r]) || '').split(/[ \t\n\r\f]+/);
          for (var k = 0; k < ids.length; k++) {
            var t = ids[k] && document.getElementById(ids[k]);
            if (t) targets.push(t);
          }
        }
      }
    }
    for (var i = 0; i < targets.length; i++) if (el.contains(targets[i])) no('hidden target of a relation');
  }
  // A hidden label that names a control by its id, or holds the check box
  // it names, is an ignored node with one below it for each of its parts.
  function hiddenLabel(label, parent, depth) {
    var control = label.control;
    if (!control || (label.contains(control) ?
        control.parentNode !== label || control.type !== 'checkbox' || label.htmlFor : control.id !== label.htmlFor))
      no('hidden label');
    var at = placeholder(parent, depth);
    for (var n = label.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1 && n.firstChild) no('part of a hidden label');
      if (n.nodeType === 1 || n.nodeType === 3 && /[^ \t\n\r\f]/.test(n.data)) placeholder(at, depth);
    }
  }
  function hiddenField(input, parent, depth) {
    if (input.type === 'text' || input.type === 'email') {
      if (input.hasAttribute('placeholder')) no('hidden field with a placeholder');
      placeholder(parent, depth);
    } else if (input.type !== 'checkbox' && input.type !== 'submit' && input.type !== 'hidden') {
      no('hidden ' + input.type + ' field');
    }
  }

  // The child nodes of an element in the full mode; the text of an ignored
  // label is ignored with it. A generated string is an ignored node that
  // holds its text; an empty block box is none.
  function contents(el, parent, depth, ignored) {
    checkChildrenLaidOut(el);
    var boxes = generatedBoxes(el);
    if (boxes.length && ignored) no('generated content in a label');
    if (boxes.length && !boxes[0].after) generatedNode(boxes[0], parent, depth);
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        text(n, parent, depth, ignored);
      } else if (n.nodeType === 1) {
        if (ignored && n !== el.control) no('part of a label');
        visit(n, parent, depth);
      }
    }
    if (boxes.length && boxes[boxes.length - 1].after) generatedNode(boxes[boxes.length - 1], parent, depth);
  }
  // The text of a generated line feed reads as two spaces; a hidden
  // string keeps its place in the line and is no text. A hidden block or
  // inline block of a string is an ignored node, an empty inline block (a
  // link's icon) a generic one of no name.
  function generatedNode(ps, parent, depth) {
    if (ps.display === 'block' && ps.content !== '""' && ps.visibility !== 'visible' || hiddenBox(ps))
      return placeholder(parent, depth);
    if (emptyBox(ps)) return part(parent, 'generic', '', depth);
    var text = blockString(ps);
    if (text) return part(part(parent, 'generic', '', depth), 'StaticText', text, depth + 1);
    if (ps.display !== 'inline') return;
    var at = placeholder(parent, depth), t = lines.get(ps);
    if (t === undefined) no('generated content outside a line');
    if (t && ps.visibility === 'visible') part(at, 'StaticText', t === '\n' ? '  ' : t, depth);
  }

  // The string of a generated block shown, in the flow or out of it (the
  // browser's tree makes it a generic node that holds its text), as its one
  // line lays it out; null for another box.
  function blockString(ps) {
    if (ps.display !== 'block' || ps.visibility !== 'visible' || ps.content === '""') return null;
    var text = contentString(ps);
    if (text === null || !/^[^ \t\n\r\f]+( [^ \t\n\r\f]+)*$/.test(text) || plainText.test(text) ||
        ps.textTransform !== 'none' || !(ps.whiteSpace in spacings))
      no('generated content laid out as block');
    return text;
  }

  // Whether a generated box is an empty inline block in the flow, shown.
  function emptyBox(ps) {
    if (ps.display !== 'inline-block' || ps.content !== '""' || outOfTheFlow(ps)) return false;
    if (ps.visibility !== 'visible') no('hidden generated content laid out as inline-block');
    return true;
  }

  // Whether a generated box is a hidden inline block of a string in the
  // flow: a box of its line that gives it no text, an ignored node.
  function hiddenBox(ps) {
    return ps.display === 'inline-block' && ps.content !== '""' && ps.visibility !== 'visible' && !outOfTheFlow(ps) &&
        contentString(ps) !== null;
  }

  // Whether a box of a line stands in a line its parent makes up beside
  // blocks in the flow.
  function besideBlocks(el) {
    var up = el.parentElement;
    if (inlineLevel(style(up))) no('inline box in a part of a line');
    for (var n = up.firstElementChild; n; n = n.nextElementSibling) {
      var ns = skipped[n.localName] ? null : style(n);
      if (ns && ns.display !== 'none' && !outOfTheFlow(ns) && !inlineLevel(ns)) return true;
    }
    return generatedBoxes(up).some(function (ps) { return ps.display !== 'none' && !inlineLevel(ps); });
  }
  // Parts of a line that may be laid out as inline blocks, and an empty
  // anchor (a link's target); an inline flex box of text alone is one as
  // well (its text one item of it).
  var boxable = set(rules.boxable);
  function inlineBlock(el, cs) {
    return (cs.display === 'inline-block' || cs.display === 'inline-flex' && !el.firstElementChild) &&
        (!!boxable[el.localName] ||
        el.localName === 'a' && !el.hasAttribute('href') && !el.firstChild);
  }
  // Blocks that may be laid out as boxes of their line.
  var inlineBoxes = set(rules.inlineBoxes);
  var lineParts = set(rules.lineParts);
  function inlineBox(el, cs) { return !!inlineBoxes[el.localName] && /^inline-(block|flex)$/.test(cs.display); }
  // A box that clips without scrolling is laid out as a visible one; one
  // that scrolls on either side does on both (the other side computes so).
  function unclipped(cs) { return /^(visible|clip)$/.test(cs.overflowX) && /^(visible|clip)$/.test(cs.overflowY); }
  function outOfTheFlow(cs) { return cs.float !== 'none' || cs.position === 'absolute' || cs.position === 'fixed'; }
  // Whether a box is laid out inline among its siblings.
  function inlineLevel(cs) { return cs.display.indexOf('inline') === 0; }

  // The levels an element adds to its descendants' place in the browser's
  // tree: 1 when it is a node of that tree that is not ignored, 0 when it
  // is ignored or left out (the export lists those nodes' children with
  // their parent's).
  var outOfTree = set(rules.outOfTree);
  var containers = set(rules.containers);
  var containerAttributes = set(rules.containerAttributes);
  var liveAttributes = set(rules.liveAttributes);
  // An element that listens to a mouse button is a node: a container or a
  // part of a line as the others are that the tree keeps.
  var listeners = new Set(listeningIds || []);
  function levels(el, tag, role, cs) {
    var level = levelsAlone(el, tag, role, cs);
    if (level || !listeners.has(known.get(el))) return level;
    if (!(outOfTree[tag] || containers[tag] || tag === 'section'))
      no('listener on ' + tag);
    return 1;
  }
  function levelsAlone(el, tag, role, cs) {
    if (role !== 'generic' && el.hasAttribute('role') || role === 'LayoutTable') return 1;
    // A paragraph or a block laid out inline is a part of the line, as a span is.
    var inLine = outOfTree[tag] || tag === 'a' && role === 'generic' || lineParts[tag] && cs.display === 'inline';
    var container = !inLine && !!containers[tag];
    // A box laid out as a table's cell outside any table is a block in a
    // table the browser makes up, which the tree leaves out.
    var lone = tag === 'div' && cs.display === 'table-cell' && !/^table/.test(style(el.parentElement).display);
    // So is a paragraph laid out as a table of its line alone, in a row and
    // a cell the browser makes up.
    if (tag === 'p' && cs.display === 'table' && !full) {
      for (var n = el.firstElementChild; n; n = n.nextElementSibling)
        if (!skipped[n.localName] && !inlineLevel(style(n)) && style(n).display !== 'none') no('p laid out as table');
      if (el.getAttributeNames().some(function (name) { return !/^(class|style|data-.*)$/.test(name); }))
        no('p laid out as table');
      return 0;
    }
    if (container ? !/^(block|flex|grid)$/.test(cs.display) && !lone && !inlineBox(el, cs) :
        inLine && !/^(inline|block)$/.test(cs.display) &&
        !(cs.display === 'table-cell' && style(el.parentElement).display === 'table') && !inlineBlock(el, cs))
      no(tag + ' laid out as ' + cs.display);
    // A span laid out as a block is left out as inline ones are; an anchor
    // out of the flow is a node; other parts of a line the browser may keep.
    var outside = inLine && tag === 'a' && outOfTheFlow(cs);
    if (full && inLine && cs.display === 'block' && tag !== 'span' && !outside) no(tag + ' laid out as a block');
    if ((container || inLine) && el.hasAttributes()) {
      // A title or a label keeps a generic node in the browser's tree.
      var named = false, live = false, names = el.getAttributeNames();
      for (var a = 0; a < names.length; a++) {
        var name = names[a];
        if (name === 'title' || name === 'aria-label') {
          if (!el.attributes[a].value) no('empty ' + name + ' on a container');
          named = true;
        } else if (liveAttributes[name]) {
          live = true;
        } else if (!containerAttributes[name] && !ownAttribute(el, name) && !meansNothing(name) &&
            !(tag === 'a' && name === 'name') && name !== 'tabindex') {
          no('attributes of a container');
        }
      }
      // So does an id, or an anchor's name: the element may be a link's
      // target; and a tab index, which makes it focusable; and what makes
      // it a live region.
      if (named || live || el.hasAttribute('id') || tag === 'a' && el.hasAttribute('name') ||
          el.hasAttribute('tabindex'))
        return 1;
    }
    // Positioned, or floated with a text, it is a node; floated and empty,
    // it is ignored.
    if (outside) {
      if (cs.float === 'none') return 1;
      if (el.firstElementChild) no('floated anchor of elements');
      return /[^ \t\n\r\f]/.test(el.textContent) ? 1 : 0;
    }
    // An inline block is a node; a span's only beside other elements (of
    // any kind, laid out or not): alone among text, the tree leaves it out.
    if (inlineBlock(el, cs)) {
      for (var n = el.firstElementChild; n; n = n.nextElementSibling)
        if (!skipped[n.localName] && !inlineLevel(style(n)) && style(n).display !== 'none')
          no('block in an inline block');
      return tag !== 'span' || el.previousElementSibling || el.nextElementSibling ? 1 : 0;
    }
    // Positioned in the flow or laid out as a block, a part of the line is a
    // node, but a span (the full outline declines one laid out as a block
    // above: its lines are not modelled).
    if (inLine && (cs.position !== 'static' || cs.display === 'block') && tag !== 'span') return 1;
    if (tag === 'tbody' || inLine) return 0;
    if (tag === 'label') {
      var control = el.control;
      if (control && control.localName === 'input' && (control.type === 'checkbox' || control.type === 'radio'))
        return 0;
      return 1;
    }
    if (!container) {
      if (role === 'generic' && tag !== 'section' && tag !== 'aside') no('generic ' + tag);
      return 1;
    }
    // A positioned box is a node, and so are an inline block and one that
    // scrolls what it holds; a flex or grid box is not, nor an inline one
    // in its parent's own line (in a line beside blocks, it is). Any other
    // block is a node only when it holds a line: inline content or boxes
    // out of the flow, and no block in the flow (with one, the line goes
    // into boxes of its own).
    if (cs.position !== 'static' || cs.display === 'inline-block') return 1;
    if (!unclipped(cs)) {
      var over = Math.max(el.scrollHeight - el.clientHeight, el.scrollWidth - el.clientWidth);
      if (over === 1) no('overflow by a pixel');
      if (over > 1) return 1;
    }
    if (cs.display === 'flex' || cs.display === 'grid' || cs.display === 'inline-flex') {
      for (var n = el.firstChild; n; n = n.nextSibling)
        if (n.nodeType === 3 && /[^ \t\n\r\f]/.test(n.data)) no('text in a ' + cs.display + ' box');
      return cs.display === 'inline-flex' && besideBlocks(el) ? 1 : 0;
    }
    var inline = false, block = false, emptyInline = false, outOfFlow = false, floating = false;
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        if (/[^ \t\n\r\f]/.test(n.data)) inline = true;
      } else if (n.nodeType === 1) {
        if (skipped[n.localName]) continue;
        var ns = style(n);
        if (ns.display === 'none') continue;
        // Out of the flow, it leaves the line as it is.
        if (outOfTheFlow(ns)) {
          outOfFlow = true;
          floating = floating || ns.float !== 'none';
        } else if (inlineLevel(ns)) {
          inline = true;
        } else {
          block = true;
        }
      }
    }
    // With nothing in the flow beside them, positioned boxes make a line
    // as they do beside one; with a float among them, the browser was seen
    // to keep the box on one load of a page and to leave it out on another.
    if (floating && !inline && !block && !generatedBoxes(el).length) no('only boxes out of the flow, floating');
    if (outOfFlow) inline = true;
    // Generated content lays out as one more child.
    var boxes = generatedBoxes(el);
    for (var b = 0; b < boxes.length; b++) {
      var ps = boxes[b];
      if (ps.display === 'none') continue;
      if (outOfTheFlow(ps) && blockString(ps)) inline = true;
      else if (!inlineLevel(ps)) block = true;
      else if (ps.content === '""') emptyInline = true;
      else inline = true;
    }
    // An empty inline box beside a line changes nothing; alone, it was not
    // probed.
    if (emptyInline && !inline) no('empty generated content');
    return inline && !block ? 1 : 0;
  }

  // A drop-down's options, as its popup lists them (`depth`: the popup's);
  // the full mode gives the popup too.
  function popup(select, parent, depth) {
    if (select.disabled) no('disabled select');
    if (full) parent = part(parent, 'MenuListPopup', '', depth);
    for (var n = select.firstElementChild; n; n = n.nextElementSibling) {
      if (n.localName !== 'option') no('select part ' + n.localName);
      checkGlobal(n);
      if (n.hasAttribute('role') || n.hasAttribute('aria-label') || n.hasAttribute('label') || n.hasAttribute('title'))
        no('named option');
      var text = trim(collapse(n.text));
      if (plainText.test(text)) no('option text');
      if (n.disabled && n.selected) no('disabled choice');
      var states = 3 * tristate(n.selected) + 9 * tristate(n.disabled ? true : undefined);
      push(parent, 'option', text, '', states, 0, '', n, depth + 1);
    }
  }

  // Whether the root element holds text of its own (a script may put it
  // there), which the browser lays out beside the body.
  function textBeside(root) {
    for (var n = root.firstChild; n; n = n.nextSibling)
      if (n.nodeType === 3 && /\S/.test(n.data)) return true;
    return false;
  }

  // A body, or a head laid out, as the root element holds it: ignored,
  // unless it holds a line of text (laid out as a div). The interactive
  // mode counts its level where `counted` (beside other content of the
  // root, whose place among its nodes it tells).
  function rootBlock(el, html, counted) {
    var own = el === body && documentRole;
    if (el !== body) {
      checkGlobal(el);
      if (el.shadowRoot || el.hasAttribute('role') || el.hasAttribute('aria-hidden')) no('document element');
    }
    // A head's title laid out is no node, and was probed alone; its other
    // parts the body has are walked as there, the rest laid out decline.
    if (el === head) {
      var title = false, other = false;
      for (var n = el.firstElementChild; n; n = n.nextElementSibling) {
        if (!skipped[n.localName]) other = true;
        else if (style(n).display === 'none') continue;
        else if (n.localName === 'title') title = true;
        else no('laid out ' + n.localName);
      }
      if (title && other) no('laid out title');
    }
    var cs = style(el);
    if (full) checkFull(el, 'div', cs);
    var below = own ? 1 : full || counted ? levels(el, 'div', 'generic', cs) : 0;
    if (!full) {
      for (var n = el.firstElementChild; n; n = n.nextElementSibling) visit(n, 0, 1 + below);
      return;
    }
    var at = own ? part(html, 'document', '', 1) : below ? part(html, 'generic', '', 1) : placeholder(html, 1);
    collapseLine(el);
    contents(el, at, 1 + below, false);
  }

  // The document's elements, text runs and comments, shadow trees left out.
  // From the document element, as the search counts: a comment outside it
  // (an XML declaration before <html>) is no node of the search's. The
  // search counts the documents of the frames the page's process shows
  // too: those of the frames the walk can reach are counted alike (one it
  // cannot reach leaves the count unequal where the search counts it).
  function nodeCount() {
    var n = 0, documents = [document];
    for (var d = 0; d < documents.length; d++) {
      var root = documents[d].documentElement;
      if (!root) continue;
      var walker = documents[d].createTreeWalker(root, 0x1 | 0x4 | 0x8 | 0x80);
      for (++n; walker.nextNode();) ++n;
      var frames = documents[d].getElementsByTagName('iframe');
      for (var f = 0; f < frames.length; f++) if (frames[f].contentDocument) documents.push(frames[f].contentDocument);
    }
    return n;
  }
  try {
    if (document.contentType !== 'text/html' || !document.body) no('document');
    var root = document.documentElement, body = document.body, head = document.head;
    // A body of the role of a document is a node of that role, which no
    // content names.
    var documentRole = (body.getAttribute('role') || '').trim().toLowerCase() === 'document';
    if (documentRole && (body.hasAttribute('aria-label') || body.hasAttribute('title'))) no('named document');
    for (var top = document.body; top; top = top.parentElement) {
      checkGlobal(top);
      if (top.shadowRoot || top.hasAttribute('role') && !(top === body && documentRole) ||
          top.hasAttribute('aria-hidden'))
        no('document element');
    }
    push(-1, 'RootWebArea', '', '', 0, 0, '', null, 0);
    if (body.parentElement !== root) no('document element');
    // A table's kind is read from its styles, and preformatted text
    // passes its white space on.
    if (full) plain = checkSheets() && !document.querySelector('[style], table, pre');
    // The root element lays out its body alone, unless a script put more
    // beside it (a second body, which the parser merges into the first,
    // other elements, text) or a style lays its head out.
    var headShown = !!head && head.parentElement === root && !plain && style(head).display !== 'none';
    var alone = !headShown && root.lastElementChild === body &&
        root.childElementCount === (head && head.parentElement === root ? 2 : 1) && !textBeside(root);
    var html = full ? placeholder(0, 1) : 0;
    if (alone) {
      if (full || documentRole) rootBlock(body, html, 0);
      else for (var n = body.firstElementChild; n; n = n.nextElementSibling) visit(n, 0, 1);
    } else {
      if (full) collapseLine(root);
      for (var n = root.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 3) {
          if (full) text(n, html, 1, false);
        } else if (n.nodeType === 1 && (n !== head || headShown)) {
          if (n === head || n.localName === 'body') rootBlock(n, html, 1);
          else visit(n, html, 1);
        }
      }
    }
    // A page whose walk takes fewer elements beside its grafts than it has
    // grafts and a few more is read whole: each graft's read costs about
    // what the walk saves on an element against the export, and the reads
    // together about as much as a few elements.
    if (grafts.length && document.body.getElementsByTagName('*').length - grafted < grafts.length + 8)
      no('mostly unknown');
  } catch (e) {
    if (e instanceof Unsupported) return {unsupported: e.why};
    return {unsupported: 'script: ' + e};
  }
  // Level by level, in document order within a level; parents stay first.
  var levelsOf = [];
  for (var k = 0; k < records.length; k++) (levelsOf[depths[k]] || (levelsOf[depths[k]] = [])).push(k);
  var order = [].concat.apply([], levelsOf.filter(Boolean));
  var place = new Array(order.length);
  for (var k = 0; k < order.length; k++) place[order[k]] = k;
  var children = order.map(function () { return []; });
  for (var k = 1; k < records.length; k++) children[place[records[k][0]]].push(place[k]);
  // Each record, its parent turned into its children, in the order given.
  var roles = [], roleIndex = Object.create(null);
  var sorted = order.map(function (i, k) {
    var r = records[i];
    r[0] = children[k];
    if (!(r[1] in roleIndex)) roleIndex[r[1]] = roles.push(r[1]) - 1;
    r[1] = roleIndex[r[1]];
    var end = r.length;
    while (end > 2 && (r[end - 1] === '' || r[end - 1] === 0)) --end;
    r.length = end;
    return r;
  });
  var ids = [0], fresh = [], unheard = function () {};
  for (var k = 1; k < order.length; k++) {
    var el = elements[order[k]], id = el ? known.get(el) : undefined;
    ids.push(id || 0);
    if (el && !id) {
      el.setAttribute(marker, token + ':' + k);
      fresh.push([k, el]);
    }
  }
  if (globalThis.__cvTreeFresh) globalThis.__cvTreeFresh.unlisten();
  globalThis.__cvTreeFresh = {token: token, elements: fresh, unlisten: function () {
    for (var k = 0; k < fresh.length; k++) fresh[k][1].removeEventListener(token + ':' + fresh[k][0], unheard);
  }};
  // The records of the cursor scan's elements, by their mark's index; an
  // index that the page copied onto a second element names neither.
  var cursorMarks = document.querySelectorAll('[' + cursorMarker + '^="' + cursorToken + ':"]'), seen = {};
  for (var k = 0; k < cursorMarks.length; k++) {
    var mark = cursorMarks[k].getAttribute(cursorMarker).slice(cursorToken.length + 1);
    seen[mark] = (seen[mark] || 0) + 1;
  }
  var cursor = [];
  for (var k = 1; k < order.length; k++) {
    var el = elements[order[k]];
    if (!el || !isCursorMarked(el)) continue;
    var mark = el.getAttribute(cursorMarker).slice(cursorToken.length + 1);
    if (/^[0-9]+$/.test(mark) && seen[mark] === 1) cursor.push([k, +mark]);
  }
  var answer = {roles: roles, records: sorted, ids: ids, cursor: cursor, held: reused};
  if (asked.size) {
    answer.asked = [];
    for (var k = 1; k < order.length; k++) if (asked.has(order[k])) answer.asked.push(k);
  }
  // Each graft as [record, depth, places...]: the browser's nodes of its
  // subtree at each level below it go in at the place given for that level
  // (before the first record there that follows the graft in document
  // order), those below the deepest level of the walk at the end.
  if (grafts.length) {
    var starts = [], start = 0;
    for (var l = 0; l < levelsOf.length; l++) {
      starts.push(start);
      if (levelsOf[l]) start += levelsOf[l].length;
    }
    answer.grafts = grafts.map(function (g) {
      var graft = [place[g], depths[g]];
      for (var l = depths[g] + 1; l < levelsOf.length; l++) {
        var at = levelsOf[l] || [], lo = 0, hi = at.length;
        while (lo < hi) {
          var mid = (lo + hi) >> 1;
          if (at[mid] < g) lo = mid + 1;
          else hi = mid;
        }
        graft.push(starts[l] + lo);
      }
      return graft;
    });
  }
  // Up to a few thousand new elements are found by the listeners they get
  // here, where the count leaves no shadow root for the document snapshot
  // to show: that snapshot costs more than the count and one listing.
  if (fresh.length <= 5000) {
    answer.nodes = nodeCount();
    for (var k = 0; k < fresh.length; k++) fresh[k][1].addEventListener(token + ':' + fresh[k][0], unheard);
    if (fresh.length) answer.fresh = fresh.map(function (f) { return f[0]; });
  }
  layouts[full] = {lines: lines, collapsed: collapsed, laidOut: laidOut, generated: generated};
  // As text: the protocol carries one string far faster than as many arrays.
  return JSON.stringify(answer);
})
