export function PolishFlag() {
  return (
    <svg width="26" height="17" viewBox="0 0 16 10" aria-hidden="true">
      <rect x="0" y="0" width="16" height="5" fill="#fff" />
      <rect x="0" y="5" width="16" height="5" fill="#dc143c" />
    </svg>
  );
}

export function EnglishFlag() {
  return (
    <svg width="26" height="17" viewBox="0 0 60 30" preserveAspectRatio="none" aria-hidden="true">
      <clipPath id="ukS">
        <path d="M0,0 v30 h60 v-30 z" />
      </clipPath>
      <clipPath id="ukT">
        <path d="M30,15 h30 v15 z v15 h-30 z h-30 v-15 z v-15 h30 z" />
      </clipPath>
      <g clipPath="url(#ukS)">
        <path d="M0,0 v30 h60 v-30 z" fill="#012169" />
        <path d="M0,0 L60,30 M60,0 L0,30" stroke="#fff" strokeWidth="6" />
        <path d="M0,0 L60,30 M60,0 L0,30" clipPath="url(#ukT)" stroke="#C8102E" strokeWidth="4" />
        <path d="M30,0 v30 M0,15 h60" stroke="#fff" strokeWidth="10" />
        <path d="M30,0 v30 M0,15 h60" stroke="#C8102E" strokeWidth="6" />
      </g>
    </svg>
  );
}
