// Removes the marks of one scan (those whose value starts with its token);
// answers how many it removed.
(function (marker, token) {
  var els = document.querySelectorAll('[' + marker + '^="' + token + ':"]');
  for (var i = 0; i < els.length; i++) els[i].removeAttribute(marker);
  return els.length;
})
