// The 3D view: the device as a body in the earth frame (x east, y north, z up,
// as the attitudes are given), solid in the reported attitude, the reference
// attitude ghosted over it; a drag turns the camera about the body, resetView()
// brings it back. Without WebGL there is no view: webglMissing() says why.
import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";

// The device's size in its own axes (x across, y along, z out of the screen), m.
const BODY_SIZE = [0.07, 0.14, 0.012];
const SCALE = 10; // the body drawn ten times its size
const GHOST_OPACITY = 0.28;
const AXIS_LENGTH = 1.1;
const CAMERA_AT = [1.6, -2.2, 1.5];
const FIELD_OF_VIEW_DEG = 40;

// Faces in three.js's box order: +x, -x, +y (the top end), -y, +z (the screen), -z.
const FACE_COLORS = [0x8d99ae, 0x8d99ae, 0xd62828, 0x8d99ae, 0x1d3557, 0x6c757d];

function deviceBody(ghost) {
  const geometry = new THREE.BoxGeometry(...BODY_SIZE.map((s) => s * SCALE));
  const materials = FACE_COLORS.map((color) =>
    ghost
      ? new THREE.MeshBasicMaterial({ color: 0x2a9d8f, transparent: true, opacity: GHOST_OPACITY, depthWrite: false })
      : new THREE.MeshLambertMaterial({ color }),
  );
  const body = new THREE.Mesh(geometry, materials);
  const edges = new THREE.LineSegments(
    new THREE.EdgesGeometry(geometry),
    new THREE.LineBasicMaterial({ color: ghost ? 0x2a9d8f : 0x111111 }),
  );
  body.add(edges);
  if (!ghost) body.add(new THREE.AxesHelper(0.9));
  return body;
}

function earthAxes(scene) {
  const colors = [0xe63946, 0x2a9d8f, 0x457b9d];
  const directions = [new THREE.Vector3(1, 0, 0), new THREE.Vector3(0, 1, 0), new THREE.Vector3(0, 0, 1)];
  directions.forEach((d, i) => {
    scene.add(new THREE.ArrowHelper(d, new THREE.Vector3(0, 0, 0), AXIS_LENGTH, colors[i], 0.12, 0.06));
  });
  const grid = new THREE.GridHelper(3, 12, 0x999999, 0xdddddd);
  grid.rotation.x = Math.PI / 2; // into the east-north plane
  grid.position.z = -0.9;
  scene.add(grid);
}

// Why this browser cannot draw the view, or null when it can. Asked of a
// canvas of its own, so that three.js is not started only to fail.
export function webglMissing() {
  try {
    const canvas = document.createElement("canvas");
    if (canvas.getContext("webgl2") || canvas.getContext("webgl")) return null;
    return "this browser gives the page no WebGL context (WebGL turned off, or no graphics driver it trusts)";
  } catch (e) {
    return `WebGL failed: ${e.message}`;
  }
}

export class BodyView {
  constructor(container) {
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(0xffffff);
    container.appendChild(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW_DEG, 1, 0.1, 50);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(...CAMERA_AT);
    this.camera.lookAt(0, 0, 0);
    this.scene.add(new THREE.AmbientLight(0xffffff, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(1, -1, 3);
    this.scene.add(sun);
    earthAxes(this.scene);
    this.reported = deviceBody(false);
    this.reference = deviceBody(true);
    this.scene.add(this.reported, this.reference);
    this.container = container;
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enablePan = false;
    this.controls.addEventListener("change", () => this.render());
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
  }

  resize() {
    const w = this.container.clientWidth || 1;
    const h = this.container.clientHeight || 1;
    this.renderer.setSize(w, h, false);
    this.renderer.domElement.style.width = "100%";
    this.renderer.domElement.style.height = "100%";
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  // q: [w, x, y, z] or null where there is none.
  show(reported, reference) {
    place(this.reported, reported);
    place(this.reference, reference);
    this.render();
  }

  render() {
    this.renderer.render(this.scene, this.camera);
  }

  resetView() {
    this.controls.reset();
    this.render();
  }

  cameraPosition() {
    return this.camera.position.toArray();
  }
}

function place(body, q) {
  body.visible = q !== null;
  if (q !== null) body.quaternion.set(q[1], q[2], q[3], q[0]);
}
