// Stand-in bubbles while the first page loads; the third and sixth sit on the member's side.

const OWN = new Set([2, 5]);

export function RoomSkeleton() {
  return (
    <div class="chat-skeleton" role="status" aria-busy="true" aria-label="메시지 불러오는 중">
      {Array.from({ length: 6 }, (_, i) => (
        <div key={i} class={OWN.has(i) ? 'chat-skeleton__bubble chat-skeleton__bubble--own' : 'chat-skeleton__bubble'} />
      ))}
    </div>
  );
}
