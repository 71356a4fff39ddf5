export function App() {
  return (
    <main class="lm-app">
      <h1 class="lm-app__title">루모라 채팅</h1>
      <p class="lm-app__status" role="status">
        불러오는 중…
      </p>
    </main>
  );
}
