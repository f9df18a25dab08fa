// The Open button's list of recently used files: a small menu button beside
// it, with the menu keyboard pattern (arrows move, Enter opens, Escape closes
// and gives the focus back to the button).
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { describePath } from './session';

export interface RecentMenuProps {
  recent: readonly string[];
  onOpen: (path: string) => void;
}

export function RecentMenu({ recent, onOpen }: RecentMenuProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    items()[0]?.focus();
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    window.addEventListener('pointerdown', onPointerDown, true);
    return () => window.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  const onMenuKey = (event: KeyboardEvent) => {
    const list = items();
    const index = list.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => list[(to + list.length) % list.length]?.focus();
    switch (event.key) {
      case 'ArrowDown':
        move(index + 1);
        break;
      case 'ArrowUp':
        move(index - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(list.length - 1);
        break;
      case 'Escape':
      case 'Tab':
        close(true);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div className="recent-menu">
      <button
        ref={button}
        type="button"
        className="titlebar__menu-item recent-menu__button"
        aria-label="Recent files"
        // The tooltip would sit on the menu's first entry while it is open.
        title={open ? undefined : 'Recent files'}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
        </svg>
      </button>
      {open && (
        <div ref={menu} className="recent-menu__list popover-surface" role="menu" aria-label="Recent files" onKeyDown={onMenuKey}>
          {recent.length === 0 ? (
            <div className="recent-menu__empty" role="menuitem" aria-disabled="true" tabIndex={-1}>
              No recent files
            </div>
          ) : (
            recent.map((path) => {
              const { name, folder } = describePath(path);
              return (
                <button
                  key={path}
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  className="recent-menu__item"
                  title={path}
                  onClick={() => {
                    close(false);
                    onOpen(path);
                  }}
                >
                  <span className="recent-menu__name">{name}</span>
                  <span className="recent-menu__folder">{folder}</span>
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
