// A set of line segments drawn in one call, whose buffers grow by doubling:
// trails and orbits both write their segments into one.
import * as THREE from 'three';

// Makes room in `set` ({ lines, capacity, material }) for `segments`
// segments, replacing its line object in `scene` when it must grow.
export function growLineSet(scene, set, segments) {
  if (segments <= set.capacity && set.lines) return;
  let capacity = Math.max(1024, set.capacity);
  while (capacity < segments) capacity *= 2;
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(new Float32Array(capacity * 6), 3).setUsage(THREE.DynamicDrawUsage));
  g.setAttribute('color', new THREE.BufferAttribute(new Float32Array(capacity * 8), 4).setUsage(THREE.DynamicDrawUsage));
  if (set.lines) {
    scene.remove(set.lines);
    set.lines.geometry.dispose();
  }
  set.lines = new THREE.LineSegments(g, set.material);
  set.lines.frustumCulled = false;
  set.capacity = capacity;
  scene.add(set.lines);
}
