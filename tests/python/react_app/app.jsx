// The React page of the React tests: a counter, a Suspense boundary around a
// promise that never settles, and a list whose length is the `items` query
// parameter, less one for each click on "fewer".
import {Suspense, use, useState} from 'react';
import {createRoot} from 'react-dom/client';

function Counter() {
  const [count, setCount] = useState(0);
  return <button id="counter" onClick={() => setCount((c) => c + 1)}>count {count}</button>;
}

const never = new Promise(() => {});

function Waiting() {
  use(never);
  return null;
}

function Item({label}) {
  return <li>{label}</li>;
}

function List({length}) {
  return (
    <ul id="list">
      {Array.from({length}, (_, i) => <Item key={`item-${i}`} label={`item ${i}`} />)}
    </ul>
  );
}

function App() {
  const [length, setLength] = useState(() => Number(new URLSearchParams(location.search).get('items') || 3));
  return (
    <main>
      <Counter />
      <button id="fewer" onClick={() => setLength((n) => Math.max(0, n - 1))}>fewer</button>
      <Suspense fallback={<p id="fallback">loading</p>}>
        <Waiting />
      </Suspense>
      <List length={length} />
    </main>
  );
}

createRoot(document.getElementById('root')).render(<App />);
