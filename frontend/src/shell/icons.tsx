// Stroked 16 px icons of the title bar.
const common = {
  width: 16,
  height: 16,
  viewBox: '0 0 16 16',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.2,
  'aria-hidden': true,
} as const;

export function SettingsIcon() {
  return (
    <svg {...common}>
      <path
        strokeLinejoin="round"
        d="M6.9 1.5h2.2l.4 1.9 1.2.6 1.7-1 1.5 1.5-1 1.7.6 1.2 1.9.4v2.2l-1.9.4-.6 1.2 1 1.7-1.5 1.5-1.7-1-1.2.6-.4 1.9H6.9l-.4-1.9-1.2-.6-1.7 1-1.5-1.5 1-1.7-.6-1.2-1.9-.4V6.9l1.9-.4.6-1.2-1-1.7 1.5-1.5 1.7 1 1.2-.6z"
      />
      <circle cx="8" cy="8" r="2.2" />
    </svg>
  );
}

export function MinimizeIcon() {
  return (
    <svg {...common}>
      <path d="M3 8.5h10" />
    </svg>
  );
}

export function MaximizeIcon() {
  return (
    <svg {...common}>
      <rect x="3.5" y="3.5" width="9" height="9" rx="0.5" />
    </svg>
  );
}

export function CloseIcon() {
  return (
    <svg {...common}>
      <path d="M3.5 3.5l9 9M12.5 3.5l-9 9" />
    </svg>
  );
}
