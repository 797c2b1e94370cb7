function (vals) {
  if (!(this instanceof HTMLSelectElement)) return { notSelect: true };
  const norm = (text) => String(text ?? '')
    .replace(/[\u200B\u200C\u200D\u2060\uFEFF]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  const options = Array.from(this.options);
  const noMatch = () => ({
    error: 'No option matched ' + JSON.stringify(vals) + '. Available options: ' +
      options.map((o) => o.value + ' ("' + norm(o.label) + '")').join(', '),
  });
  const wanted = new Set();
  for (const value of vals) {
    let matches = options.filter((o) => o.value === value || o.label.trim() === value ||
                                        (o.textContent || '').trim() === value);
    if (matches.length === 0) {
      const wantedText = norm(value);
      matches = options.filter((o) => norm(o.label) === wantedText);
      if (matches.length > 1) {
        return { error: 'Multiple options matched ' + JSON.stringify(value) + ' after whitespace normalization' };
      }
      if (matches.length === 0) return noMatch();
    }
    for (const option of matches) wanted.add(option);
  }
  if (wanted.size === 0) return noMatch();
  for (const option of options) option.selected = wanted.has(option);
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return { matched: wanted.size };
}
