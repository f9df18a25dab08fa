// The Open button's list of recently used files: a small menu button beside
// it, with the menu keyboard pattern (arrows move, Enter opens, Escape closes
// and gives the focus back to the button).
import { describePath } from './session';
import { useMenuButton } from './useMenuButton';

export interface RecentMenuProps {
  recent: readonly string[];
  onOpen: (path: string) => void;
}

export function RecentMenu({ recent, onOpen }: RecentMenuProps) {
  const { open, toggle, close, button, menu, onMenuKey, onButtonKey } = useMenuButton();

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
        onClick={toggle}
        onKeyDown={onButtonKey}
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
