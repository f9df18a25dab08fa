// The lines the editor and the preview show at their tops, handed to each
// other when scrolling is kept in step. Scroll positions belong to one
// document: another one starts from its top.
import { useEffect, useState } from 'react';

export function useScrollLines(activeId: string) {
  const [editorTopLine, setEditorTopLine] = useState(1);
  const [previewLine, setPreviewLine] = useState<number | undefined>(undefined);
  useEffect(() => {
    setEditorTopLine(1);
    setPreviewLine(undefined);
  }, [activeId]);
  return { editorTopLine, setEditorTopLine, previewLine, setPreviewLine };
}
