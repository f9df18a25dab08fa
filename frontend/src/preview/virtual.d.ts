declare module 'virtual:render-worker-source' {
  const source: string;
  export default source;
}
