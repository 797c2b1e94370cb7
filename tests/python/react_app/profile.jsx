// The render-profile page. A click on the counter re-renders `Counter` and the
// forwardRef `Label` inside it; the memo `Badge` beside them bails out, and
// the other parts are skipped. A click on "more" re-renders `Shelf` and
// mounts `Extra` in it. Every component counts its own renders, and a
// `<Profiler>` around each part reports its commits.
import {Profiler, forwardRef, memo, useState} from 'react';
import {createRoot} from 'react-dom/client';

const renders = (window.__renders = {});
const commits = (window.__commits = []);
const rendered = (name) => {
  renders[name] = (renders[name] || 0) + 1;
};
const onRender = (id, phase) => commits.push({id, phase});

function Label({count}, ref) {
  rendered('ForwardRef(Label)');
  return <span ref={ref}>count {count}</span>;
}
const LabelWithRef = forwardRef(Label);

function Badge({text}) {
  rendered('Badge');
  return <em>{text}</em>;
}
const MemoBadge = memo(Badge);

function Counter() {
  rendered('Counter');
  const [count, setCount] = useState(0);
  return (
    <button id="counter" onClick={() => setCount((c) => c + 1)}>
      <LabelWithRef count={count} />
      <MemoBadge text="static" />
    </button>
  );
}

function Row({label}) {
  rendered('Row');
  return <li>{label}</li>;
}

function Static() {
  rendered('Static');
  return <ul>{['a', 'b'].map((label) => <Row key={label} label={label} />)}</ul>;
}

function Extra() {
  rendered('Extra');
  return <p id="extra">extra</p>;
}

function Shelf() {
  rendered('Shelf');
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button id="more" onClick={() => setOpen(true)}>more</button>
      {open && (
        <Profiler id="extra" onRender={onRender}>
          <Extra />
        </Profiler>
      )}
    </div>
  );
}

function App() {
  rendered('App');
  return (
    <main>
      <Profiler id="counter" onRender={onRender}>
        <Counter />
      </Profiler>
      <Profiler id="static" onRender={onRender}>
        <Static />
      </Profiler>
      <Profiler id="shelf" onRender={onRender}>
        <Shelf />
      </Profiler>
    </main>
  );
}

createRoot(document.getElementById('root')).render(<App />);
