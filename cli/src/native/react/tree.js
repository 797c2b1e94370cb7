(() => {
  {{PICK_RI}}
  const hook = __cvReactHook();
  const {rendererId, renderer} = __cvReactRenderer(hook, 'No React renderer attached - the page has not booted React yet');

  {{OPERATIONS}}

  return listing().then((listed) => JSON.stringify(components(listed)));
})()
