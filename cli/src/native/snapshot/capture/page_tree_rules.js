// The walk's rules, which page_tree.js applies: what it knows of the
// elements (their roles, names and displays), of the roles, attributes and
// styles, and what it declines. Data only: a list names the members of a
// set, an object maps a key to its value. Sent once to each world the walk
// runs in, beside the walk.
({
  // Declines that hold for the page, wherever they are met: a name or a
  // subtree that meets one is not asked of the browser. Relations and
  // shadow roots reach past a subtree (a closed one that holds nothing
  // hides its host's children: the document is not laid out as it reads).
  pageDeclines: ['aria-owns', 'aria-activedescendant',
    'shadow root', 'shadow root in a name', 'slot', 'not laid out', 'text not laid out',
    'label apart from what it names', 'cursor element'],
  // Roles the output shows, as the browser names them.
  interactive: ['button', 'link', 'textbox', 'checkbox', 'radio', 'combobox', 'listbox', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'option', 'searchbox', 'slider', 'spinbutton', 'switch', 'tab', 'treeitem',
    'doc-noteref', 'doc-backlink', 'Iframe'],
  // Roles the output shows where the node has a name.
  content: ['heading', 'cell', 'gridcell', 'columnheader', 'rowheader', 'listitem', 'article', 'region',
    'main', 'navigation'],
  // Global attributes the walk declines on, wherever they stand (so does
  // a slot element).
  declinedGlobals: ['aria-owns', 'aria-labelledby', 'aria-activedescendant', 'contenteditable', 'inert', 'slot'],
  // Of those, the labels an element's own name is asked of the browser for.
  askedLabels: ['aria-labelledby'],
  // The plain element a custom element is taken as, by its display.
  customTags: {inline: 'span', block: 'div', none: 'span'},
  // Explicit roles taken as written (the rest decline).
  plainRoles: ['button', 'link', 'checkbox', 'radio', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
    'switch', 'tab', 'tablist', 'tabpanel', 'heading', 'status', 'alert', 'log', 'note', 'group', 'region',
    'navigation', 'main', 'banner', 'contentinfo', 'complementary', 'search', 'form', 'article', 'list',
    'listitem', 'menu', 'menubar', 'toolbar', 'dialog', 'alertdialog', 'img', 'paragraph', 'separator',
    'doc-noteref', 'doc-backlink', 'doc-biblioentry', 'generic'],
  nameFromContent: ['button', 'link', 'heading', 'checkbox', 'radio', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'switch', 'tab', 'doc-noteref', 'doc-backlink', 'cell', 'gridcell', 'columnheader',
    'rowheader', 'option', 'treeitem', 'term', 'LayoutTableCell', 'DisclosureTriangle'],
  // Roles named by their content where their element has the focus (of
  // the others, landmarks, an article, a figure, a quote, a form, a group
  // and a section's header were seen to keep their names).
  focusNamed: ['generic', 'paragraph', 'listitem', 'list', 'DescriptionList', 'term', 'definition', 'code',
    'strong', 'emphasis', 'mark', 'insertion', 'deletion', 'time', 'Abbr', 'superscript', 'subscript',
    'Figcaption', 'LabelText', 'contentinfo', 'sectionfooter', 'LayoutTable'],
  // Other roles the walk gives a cursor scan's element (a list a script
  // made listen to clicks).
  cursorRoles: ['list', 'DescriptionList', 'definition', 'blockquote', 'figure', 'form', 'table', 'paragraph',
    'strong', 'emphasis', 'code'],
  // Roles of an element hidden from the tree by its author that the
  // browser keeps there as an ignored node, whatever it holds, and those it
  // keeps none of.
  hiddenKept: ['navigation', 'list', 'link', 'button'],
  hiddenDropped: ['generic', 'paragraph', 'heading', 'image', 'strong', 'emphasis', 'code'],
  // Other roles an author's label names in the full outline.
  labelled: ['note', 'search', 'form', 'complementary', 'group', 'list', 'table', 'image', 'tabpanel'],
  // Elements whose role is the same wherever they stand.
  tagRoles: {
    button: 'button', h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading',
    main: 'main', nav: 'navigation', article: 'article', textarea: 'textbox', p: 'paragraph', ul: 'list',
    ol: 'list', form: 'form', fieldset: 'group', iframe: 'Iframe', hr: 'separator', aside: 'complementary',
    div: 'generic', span: 'generic', b: 'generic', i: 'generic', strong: 'strong', em: 'emphasis',
    code: 'code', abbr: 'Abbr', small: 'generic', label: 'LabelText', br: 'LineBreak', kbd: 'generic', cite: 'generic',
    pre: 'generic', blockquote: 'blockquote', sup: 'superscript', sub: 'subscript', dl: 'DescriptionList',
    dt: 'term', dd: 'definition', figure: 'figure', figcaption: 'Figcaption', img: 'image', svg: 'image',
    var: 'generic', samp: 'generic', tt: 'generic', u: 'generic', big: 'generic', acronym: 'generic',
    center: 'generic', dfn: 'term', mark: 'mark', ins: 'insertion', del: 'deletion', s: 'deletion', time: 'time',
    address: 'group', li: 'listitem', font: 'generic', details: 'group'
  },
  // Elements whose role their ancestors tell: the page's own, or within
  // sectioning content (by tag, or by role) the section's.
  scopedRoles: {header: ['banner', 'sectionheader'], footer: ['contentinfo', 'sectionfooter']},
  sectionTags: ['article', 'aside', 'main', 'nav', 'section'],
  sectionRoles: ['article', 'complementary', 'main', 'navigation'],
  inputRoles: {
    '': 'textbox', text: 'textbox', email: 'textbox', tel: 'textbox', url: 'textbox', password: 'textbox',
    search: 'searchbox', checkbox: 'checkbox', radio: 'radio', button: 'button', submit: 'button',
    reset: 'button', range: 'slider', number: 'spinbutton', hidden: null
  },
  skipped: ['script', 'style', 'template', 'noscript', 'head', 'title', 'meta', 'link'],
  transforms: ['none', 'uppercase', 'lowercase'],
  // White space the full mode lays out: collapsed (false) or as written.
  spacings: {normal: false, nowrap: false, pre: true, 'pre-wrap': true},
  // What the full mode knows: elements, input types and attributes.
  fullTags: ['div', 'section', 'main', 'nav', 'article', 'aside', 'header', 'footer', 'h1', 'h2', 'h3', 'h4',
    'h5', 'h6', 'p', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'pre', 'blockquote', 'center', 'a', 'span', 'b', 'i', 'small',
    'strong', 'em', 'code', 'kbd', 'cite', 'var', 'samp', 'tt', 'u', 'big', 'acronym', 'abbr', 'sup', 'sub', 'label',
    'input', 'button', 'select', 'textarea', 'table', 'caption', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'br',
    'hr', 'img', 'form', 'figure', 'figcaption', 'iframe', 'wbr', 'font', 'details', 'summary'],
  fullInputs: ['', 'text', 'email', 'password', 'search', 'checkbox', 'radio', 'submit', 'button'],
  fields: ['input', 'select', 'textarea'],
  // What a list holds in the full mode: items, and lists in their place.
  listParts: ['li', 'ul', 'ol'],
  // Elements not laid out as blocks that may be laid out as flex or grid
  // boxes, each part of them a block.
  flexParts: ['li', 'code'],
  plainAttributes: ['id', 'class', 'style', 'name', 'type', 'href', 'target', 'rel', 'placeholder',
    'aria-label', 'value', 'checked', 'selected', 'disabled', 'required', 'autocomplete', 'lang', 'title', 'role',
    'accesskey', 'alt', 'src', 'width', 'height', 'colspan', 'rowspan', 'align', 'valign', 'border', 'cellpadding',
    'cellspacing', 'summary', 'scope', 'xml:lang', 'action', 'method', 'size', 'bgcolor', 'compact', 'start',
    'download', 'tabindex', 'srcdoc', 'scrolling', 'frameborder', 'aria-labelledby', 'aria-describedby', 'spellcheck',
    'minlength', 'maxlength',
    // Handlers of what no node of the tree depends on (a mouse button's
    // are among `listeningIds`).
    'onsubmit', 'onfocus', 'onblur', 'onchange', 'oninput', 'onkeydown', 'onkeyup', 'onmousemove'],
  // The attributes of HTML's elements, conforming and obsolete ones the
  // browser still reads: its tree reads attributes by these names and
  // ARIA's alone, so that any other name (a script's own, `expanded`)
  // changes no node.
  htmlAttributes: ['abbr', 'accept', 'accept-charset', 'accesskey', 'action', 'align', 'alink', 'allow',
    'allowfullscreen', 'alpha', 'alt', 'anchor', 'archive', 'as', 'async', 'autocapitalize', 'autocomplete',
    'autocorrect', 'autofocus', 'autoplay', 'axis', 'background', 'behavior', 'bgcolor', 'blocking', 'border',
    'bordercolor', 'bottommargin', 'capture', 'cellpadding', 'cellspacing', 'char', 'charoff', 'charset', 'checked',
    'cite', 'class', 'classid', 'clear', 'closedby', 'code', 'codebase', 'codetype', 'color', 'colorspace', 'cols',
    'colspan', 'command', 'commandfor', 'compact', 'content', 'contenteditable', 'controls', 'controlslist', 'coords',
    'crossorigin', 'data', 'datafld', 'dataformatas', 'datapagesize', 'datasrc', 'datetime', 'declare', 'decoding',
    'default', 'defer', 'dir', 'direction', 'dirname', 'disabled', 'disablepictureinpicture', 'disableremoteplayback',
    'download', 'draggable', 'elementtiming', 'enctype', 'enterkeyhint', 'event', 'exportparts', 'face',
    'fetchpriority', 'focusgroup', 'for', 'form', 'formaction', 'formenctype', 'formmethod', 'formnovalidate',
    'formtarget', 'frame', 'frameborder', 'framespacing', 'headers', 'headingoffset', 'headingreset', 'height',
    'hidden', 'high', 'href', 'hreflang', 'hspace', 'http-equiv', 'id', 'imagesizes', 'imagesrcset', 'incremental',
    'inert', 'inputmode', 'integrity', 'interestfor', 'is', 'ismap', 'itemid', 'itemprop', 'itemref', 'itemscope',
    'itemtype', 'kind', 'label', 'lang', 'language', 'leftmargin', 'link', 'list', 'loading', 'longdesc', 'loop',
    'low', 'lowsrc', 'manifest', 'marginheight', 'marginwidth', 'max', 'maxlength', 'media', 'method', 'methods',
    'min', 'minlength', 'multiple', 'muted', 'name', 'nohref', 'nomodule', 'nonce', 'noresize', 'noshade',
    'novalidate', 'nowrap', 'open', 'optimum', 'part', 'pattern', 'ping', 'placeholder', 'playsinline', 'popover',
    'popovertarget', 'popovertargetaction', 'poster', 'preload', 'profile', 'pseudo', 'readonly', 'referrerpolicy',
    'rel', 'required', 'results', 'rev', 'reversed', 'rightmargin', 'role', 'rows', 'rowspan', 'rules', 'sandbox',
    'scheme', 'scope', 'scrollamount', 'scrolldelay', 'scrolling', 'selected', 'shadowrootclonable',
    'shadowrootcustomelementregistry', 'shadowrootdelegatesfocus', 'shadowrootmode', 'shadowrootserializable',
    'shape', 'size', 'sizes', 'slot', 'span', 'spellcheck', 'src', 'srcdoc', 'srclang', 'srcset', 'standby', 'start',
    'step', 'style', 'summary', 'tabindex', 'target', 'text', 'title', 'topmargin', 'translate', 'truespeed', 'type',
    'urn', 'usemap', 'valign', 'value', 'valuetype', 'version', 'virtualkeyboardpolicy', 'vlink', 'vspace',
    'webkitdirectory', 'width', 'wrap', 'writingsuggestions', 'xml:lang', 'xml:space', 'xmlns'],
  // Of those, the ones no node reads, on any element: a form's encodings,
  // hints to the engine and to translators, and microdata.
  hintAttributes: ['accept-charset', 'enctype', 'novalidate', 'autocapitalize', 'translate', 'crossorigin',
    'decoding', 'referrerpolicy', 'integrity', 'nonce', 'itemscope', 'itemprop', 'itemtype', 'itemid', 'itemref'],
  // Attributes of an explicit role that change no node but its states: a
  // tab's choice and the panel it shows, a tab list's direction, what a
  // combo box completes and the list it controls.
  roleAttributes: {tab: ['aria-selected', 'aria-controls'], tablist: ['aria-orientation'],
    combobox: ['aria-autocomplete', 'aria-controls']},
  // Roles the browser takes as others (a directory is a list).
  roleAliases: {directory: 'list'},
  // Roles of a field of text, which shows its placeholder.
  textRoles: ['textbox', 'searchbox', 'spinbutton', 'combobox'],
  // Attributes of one element each that change no node in themselves: a
  // body's colours and margins, a font's colour, face and size, a
  // disclosure's state (its summary tells it).
  ownAttributes: {
    body: ['text', 'link', 'vlink', 'alink', 'bgcolor', 'background', 'marginwidth', 'marginheight',
      'topmargin', 'leftmargin', 'rightmargin', 'bottommargin'],
    font: ['color', 'face', 'size'],
    // A list takes no busy or expanded state that its node shows.
    ul: ['aria-busy', 'aria-expanded'],
    ol: ['aria-busy', 'aria-expanded'],
    details: ['open']
  },
  // Display of each element the full mode lays out, where it is not block.
  displays: {
    li: 'list-item', summary: 'list-item', a: 'inline', span: 'inline', b: 'inline', i: 'inline', small: 'inline', strong: 'inline',
    em: 'inline', code: 'inline', kbd: 'inline', cite: 'inline', var: 'inline', samp: 'inline', tt: 'inline',
    u: 'inline', big: 'inline', acronym: 'inline', abbr: 'inline', sup: 'inline', sub: 'inline', br: 'inline', img: 'inline',
    wbr: 'inline', font: 'inline',
    svg: 'inline',
    iframe: 'inline',
    label: 'inline', input: 'inline-block', button: 'inline-block', select: 'inline-block', textarea: 'inline-block',
    table: 'table', caption: 'table-caption', thead: 'table-header-group', tbody: 'table-row-group',
    tfoot: 'table-footer-group', tr: 'table-row', td: 'table-cell', th: 'table-cell'
  },
  // List markers: the bullets, and the letters of lettered lists.
  markers: {disc: '\u2022 ', circle: '\u25e6 ', square: '\u25a0 '},
  // The name of a marker that shows an image.
  imageMarker: '  ',
  alphabets: {'lower-alpha': 'abcdefghijklmnopqrstuvwxyz', 'lower-latin': 'abcdefghijklmnopqrstuvwxyz',
    'upper-alpha': 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'upper-latin': 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'},
  // Elements that may host a closed shadow root that hides their children.
  hosts: ['article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
    'header', 'main', 'nav', 'p', 'section', 'span'],
  // Elements whose text a name takes laid out inline.
  inlineParts: ['a', 'span', 'b', 'i', 'small', 'strong', 'em', 'code', 'kbd', 'cite', 'sup', 'sub', 'abbr',
    'var', 'samp', 'tt', 'u', 'big', 'acronym', 'mark', 'ins', 'del', 's', 'time', 'dfn', 'font'],
  // Elements whose text a name takes laid out as blocks.
  blockParts: ['p', 'div', 'pre', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
    'center'],
  // A footnote's links, which a name takes as links.
  noteLinks: ['doc-noteref', 'doc-backlink'],
  // Elements laid out as one box, which go on a line as a character does.
  atomic: ['img', 'input', 'button', 'select', 'textarea', 'svg', 'video', 'audio', 'canvas', 'iframe',
    'object', 'embed', 'meter', 'progress'],
  // A table's parts, each as its tag lays it out.
  tableDisplays: {table: 'table', caption: 'table-caption', thead: 'table-header-group',
    tbody: 'table-row-group', tfoot: 'table-footer-group', tr: 'table-row', td: 'table-cell', th: 'table-cell'},
  // Attributes of an inline picture the browser takes as one image.
  svgAttributes: ['xmlns', 'xmlns:xlink', 'version', 'width', 'height', 'viewBox', 'class', 'id', 'style',
    'fill', 'stroke', 'preserveAspectRatio'],
  // Displays of a block whose subtree may be the browser's.
  graftBoxes: ['block', 'list-item', 'table', 'flex', 'grid', 'flow-root'],
  // Parts of a line that may be laid out as inline blocks.
  boxable: ['span', 'code', 'tt', 'kbd', 'samp', 'a', 'i', 'b', 'em', 'strong', 'img'],
  // Blocks that may be laid out as inline blocks or inline flex boxes, each
  // a node of the tree and a box of its line.
  inlineBoxes: ['div'],
  // Blocks that laid out inline are parts of their line, as a span is.
  lineParts: ['p', 'div'],
  // Parts of a line the tree leaves out unless an attribute or a listener
  // keeps them.
  outOfTree: ['span', 'b', 'i', 'small', 'kbd', 'cite', 'var', 'samp', 'tt', 'u', 'big', 'acronym', 'font'],
  // Blocks that are nodes of the tree only where something keeps them.
  containers: ['div', 'pre', 'p', 'center'],
  // Attributes of a container or a part of a line that keep no node.
  containerAttributes: ['class', 'id', 'style', 'lang', 'align'],
  // Attributes of a live region, which keep a node of any element and
  // change none.
  liveAttributes: ['aria-live', 'aria-atomic', 'aria-relevant']
})
