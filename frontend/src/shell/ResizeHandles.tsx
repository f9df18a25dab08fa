// The native window has no frame: these thin strips along the edges start
// the system's resize with the hit-test code of their place.
import { windowCommands } from '../bridge/hostBridge';

export const resizeHandlePlaces: readonly { place: string; code: number }[] = [
  { place: 'left', code: 10 },
  { place: 'right', code: 11 },
  { place: 'top', code: 12 },
  { place: 'top-left', code: 13 },
  { place: 'top-right', code: 14 },
  { place: 'bottom', code: 15 },
  { place: 'bottom-left', code: 16 },
  { place: 'bottom-right', code: 17 },
];

export function ResizeHandles() {
  return (
    <>
      {resizeHandlePlaces.map(({ place, code }) => (
        <div
          key={place}
          className={`resize-handle resize-handle--${place}`}
          aria-hidden="true"
          onPointerDown={(event) => {
            event.preventDefault();
            void windowCommands.resize(code);
          }}
        />
      ))}
    </>
  );
}
