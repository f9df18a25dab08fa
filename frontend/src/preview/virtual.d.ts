declare module 'virtual:render-worker-source' {
  const source: string;
  export default source;
}

declare module 'virtual:mermaid-url' {
  const url: string;
  export default url;
}
