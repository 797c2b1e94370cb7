  // The operations stream: each batch is [renderer id, root id, string table
  // size, the table (length, code points)..., operation records...].
  const recordLength = (ops, i) => {
    const atLeastZero = (v) => (v === -1 ? 0 : v);
    switch (ops[i]) {
      case 1: return ops[i + 2] === 11 ? 7 : 8;
      case 2: case 9: return 2 + ops[i + 1];
      case 3: case 10: return 3 + ops[i + 2];
      case 4: case 7: return 3;
      case 5: return 4;
      case 6: return 1;
      case 8: return 6 + 4 * atLeastZero(ops[i + 5]);
      case 11: return 3 + 4 * atLeastZero(ops[i + 2]);
      case 12: {
        let length = 2;
        for (let entry = 0; entry < ops[i + 1]; entry++) length += 5 + ops[i + length + 4];
        return length;
      }
      case 13: return 2;
      default: return 1;
    }
  };
  // The batch's strings by id; id 0 and ids beyond the table read undefined.
  const stringTable = (ops) => {
    const strings = [undefined];
    for (let i = 3; i < 3 + ops[2]; i += 1 + ops[i]) strings.push(String.fromCodePoint(...ops.slice(i + 1, i + 1 + ops[i])));
    return strings;
  };
  const recordsStart = (ops) => 3 + ops[2];
  // A flush registers every component again under new ids, and an earlier
  // listing's ids keep naming the old, no longer updated records: the
  // smallest id the flush added is kept, and ids below it are refused.
  const markListing = (batches) => {
    let first = Infinity;
    for (const ops of batches)
      for (let i = recordsStart(ops); i < ops.length; i += recordLength(ops, i))
        if (ops[i] === 1) first = Math.min(first, ops[i + 1]);
    if (first !== Infinity) window.__CV_REACT_FIRST_ID__ = first;
  };
  // The batches the renderer reports for its whole tree, and those of commits
  // in the next 50 ms; the hook's own emit is put back by the timer.
  const capture = () => new Promise((resolve) => {
    const batches = [];
    const kept = hook.emit;
    hook.emit = function (event, payload) {
      if (event === 'operations') batches.push(Array.from(payload));
      return kept.apply(hook, arguments);
    };
    const finish = () => {
      hook.emit = kept;
      resolve(batches);
    };
    try {
      renderer.flushInitialOperations();
      markListing(batches);
    } finally {
      setTimeout(finish, 50);
    }
  });
