// Every element of the document `root` that matches `selector`, described:
// position, tag name, trimmed text (its first 100 UTF-16 code units, never
// half of a surrogate pair) and whether it has a layout box.
(root, selector) => {
  const cut = (text) => {
    const head = text.slice(0, 100);
    return head.length === 100 && /[\uD800-\uDBFF]$/.test(head) ? head.slice(0, 99) : head;
  };
  return Array.from(root.querySelectorAll(selector), (el, index) => ({
    index,
    tagName: el.tagName.toLowerCase(),
    text: cut((el.textContent || '').trim()),
    visible: el.offsetWidth > 0 && el.offsetHeight > 0,
  }));
}
